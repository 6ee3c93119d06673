// The frame of a kpemit run: pre-scan of the IR, the fixed header and start stub, the entry
// body and the function routines, the runtime texts, and the data and bss sections.
#include "codegen/emitter.h"

#include <algorithm>

#include "codegen/assigned.h"
#include "codegen/codegen.h"
#include "codegen/homes.h"
#include "ir/ir.h"
#include "runtime/runtime.h"

namespace kelpa::codegen {
namespace {

bool is_fn_line(std::string_view line) {
    return line.starts_with("fn ");
}

constexpr std::string_view kHeader[] = {
    "default rel",
    "global kp_start",
    "extern GetStdHandle, WriteFile, ReadFile, ExitProcess, VirtualAlloc, CreateFileA, "
    "GetFileSizeEx, CloseHandle, GetTickCount, CreateProcessA, WaitForSingleObject, "
    "GetExitCodeProcess, GetCommandLineA, SetFilePointerEx, GetEnvironmentVariableA, "
    "GetModuleFileNameA, SetConsoleOutputCP, SetConsoleCP",
    "extern WSAStartup, WSAGetLastError, socket, bind, listen, accept, recv, send, closesocket, "
    "shutdown",
    "section .text",
    "kp_start:",
};

// Sets the console to UTF-8, takes the standard handles, obtains the heap (64 MiB used of a
// 512 MiB region), builds the argument list and runs the entry body; exit code 0 after it.
constexpr std::string_view kStartStub[] = {
    "sub rsp, 40",
    "mov ecx, 65001",
    "call SetConsoleOutputCP",
    "mov ecx, 65001",
    "call SetConsoleCP",
    "mov ecx, -11",
    "call GetStdHandle",
    "mov [stdout_h], rax",
    "mov ecx, -12",
    "call GetStdHandle",
    "mov [stderr_h], rax",
    "mov ecx, -10",
    "call GetStdHandle",
    "mov [stdin_h], rax",
    "xor ecx, ecx",
    "mov edx, 536870912",
    "mov r8d, 0x3000",
    "mov r9d, 4",
    "call VirtualAlloc",
    "test rax, rax",
    "jz near kp_oom",
    "mov [heap_cur], rax",
    "lea r10, [rax+67108864]",
    "mov [heap_end], r10",
    "lea r10, [str_noerr]",
    "mov [g_last_error], r10",
    "call kp_init_argv",
    "call kp_user_main",
    "xor ecx, ecx",
    "call ExitProcess",
};

constexpr std::string_view kFixedData[] = {
    "str_nl: db 13,10,0",
    "str_noerr: db 0",
    "str_dot: db \".\",0",
    "str_minus: db \"-\",0",
    "kp_sys_prefix: db 'cmd.exe /c \"',0",
    "dbl_scale: dq 1000000.0",
    "dbl_ten: dq 10.0",
};

constexpr std::string_view kFixedBss[] = {
    "stdout_h: resq 1",   "stderr_h: resq 1",     "stdin_h: resq 1",    "written: resq 1",
    "numbuf: resb 32",    "fsize: resq 1",        "heap_cur: resq 1",   "heap_end: resq 1",
    "g_argv: resq 1",     "g_exc_top: resq 1",    "g_exc_rbp: resq 64", "g_exc_rsp: resq 64",
    "g_exc_tgt: resq 64", "g_last_error: resq 1", "wsadata: resb 512",  "filepos: resq 1",
    "coro_ready: resq 1", "coro_current: resq 1", "sched_ctx: resq 1",
};

// The runtime's state for line input and the socket functions it looks up when first used:
// rl_buf holds what a read brought beyond the line it was asked for, from rl_pos to rl_len;
// rl_ended is 1 when the last line asked for found the input at its end.
constexpr std::string_view kInputSocketBss[] = {
    "rl_buf: resb 4096", "rl_pos: resq 1",    "rl_len: resq 1",
    "rl_ended: resq 1",  "ws_select: resq 1", "ws_ioctl: resq 1",
};

// In runtime source: stands for the label of the last pooled text.
constexpr std::string_view kLastPooledText = "{last_pooled_text}";

// One line of the runtime source without its comment and trailing blanks.
std::string_view strip_comment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == ';') {
            line = line.substr(0, i);
            break;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// A line of runtime source split into the pieces written as they stand and the texts in
// backquotes, which become pool labels.
struct RuntimePiece {
    std::string_view text;
    bool quoted;
};
struct RuntimeLine {
    bool instruction;      // indented in the source: written as an instruction
    bool names_last_text;  // holds kLastPooledText
    std::vector<RuntimePiece> pieces;
};

// The runtime sources are fixed for the life of the process, so each is split into lines and
// pieces once, not again for every program translated.
const std::vector<RuntimeLine>& prepared_runtime(std::string_view source) {
    static std::vector<std::pair<const char*, std::vector<RuntimeLine>>> prepared;
    for (const auto& [data, lines] : prepared) {
        if (data == source.data()) return lines;
    }
    std::vector<RuntimeLine> lines;
    for (std::string_view raw : ir::split_lines(source)) {
        std::string_view line = strip_comment(raw);
        if (line.empty()) continue;
        RuntimeLine& out = lines.emplace_back();
        out.instruction = line.front() == ' ' || line.front() == '\t';
        if (out.instruction) line.remove_prefix(line.find_first_not_of(" \t"));
        out.names_last_text = line.find(kLastPooledText) != std::string_view::npos;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t open = line.find('`', i);
            std::size_t close = open == std::string_view::npos ? open : line.find('`', open + 1);
            if (close == std::string_view::npos) {  // no (complete) quoted text left
                out.pieces.push_back({line.substr(i), false});
                break;
            }
            if (open > i) out.pieces.push_back({line.substr(i, open - i), false});
            out.pieces.push_back({line.substr(open + 1, close - open - 1), true});
            i = close + 1;
        }
    }
    return prepared.emplace_back(source.data(), std::move(lines)).second;
}

}  // namespace

std::optional<std::string> emit_program(std::string_view ir_text, std::ostream& out,
                                        const std::optional<SessionFiles>& session) {
    Emitter emitter(out);
    if (session) emitter.set_session(*session);
    try {
        emitter.run(ir_text);
    } catch (const Stop& stop) {
        emitter.write_unfinished_routine();
        emitter.flush_output();
        out.flush();
        return stop.message;
    }
    emitter.flush_output();
    out.flush();
    return std::nullopt;
}

void Emitter::emit_instr(std::string&& text) {
    if (!in_routine_) return emit_plain(text);
    routine_.push_back({positions_ ? placed_instruction(std::move(text)) : std::move(text), true});
    last_was_return_ = false;
}

void Emitter::put_line(std::string_view indent, std::string_view text) {
    pending_out_.append(indent).append(text).append("\r\n");
    if (pending_out_.size() >= (std::size_t{1} << 20)) flush_output();
}

void Emitter::flush_output() {
    out_.write(pending_out_.data(), static_cast<std::streamsize>(pending_out_.size()));
    pending_out_.clear();
}

void Emitter::emit_plain(std::string_view text) {
    put_line("    ", text);
    last_was_return_ = false;
}

void Emitter::emit_line(std::string_view text) {
    if (in_routine_) {
        routine_.push_back({std::string(text), false});
    } else {
        put_line("", text);
    }
    last_was_return_ = false;
}

void Emitter::begin_routine() {
    in_routine_ = true;
    routine_.clear();
}

void Emitter::end_routine() {
    if (positions_) place_error_sites();
    size_jumps(routine_);
    if (positions_) measure_position_distances();
    for (const AsmLine& line : routine_) {
        put_line(line.instruction ? "    " : "", line.text);
    }
    routine_.clear();
    in_routine_ = false;
}

std::string Emitter::intern_text(std::string_view text) {
    return cat("str_", text_pool_.add(text));
}

std::string Emitter::intern_float(std::string_view literal) {
    return cat("dbl_", float_pool_.add(literal));
}

std::string Emitter::fresh_label() {
    return cat(".cg", label_counter_++);
}

KindId Emitter::pop_code() {
    if (type_stack_.empty()) {
        if (stack_underflowed_) throw Stop{std::string(runtime::kIndexOutOfBounds)};
        stack_underflowed_ = true;
        return kinds::kInt;  // the first pop past an empty stack acts as an int
    }
    KindId k = type_stack_.back();
    type_stack_.pop_back();
    return k;
}

KindId Emitter::peek_code() const {
    return code_below(0);
}

KindId Emitter::code_below(std::size_t depth) const {
    if (depth >= type_stack_.size()) return kinds::kInt;
    return type_stack_[type_stack_.size() - 1 - depth];
}

std::vector<KindId> Emitter::pop_codes(std::int64_t n) {
    // Popped one by one, so that a huge count stops at the underflow rule before anything
    // large is allocated.
    std::vector<KindId> codes;
    for (std::int64_t i = 0; i < n; ++i) codes.push_back(pop_code());
    std::reverse(codes.begin(), codes.end());
    return codes;
}

std::string Emitter::var_operand(std::string_view name) const {
    if (!homes_.empty()) {
        if (auto it = homes_.find(name); it != homes_.end()) return it->second;
    }
    if (!params_in_place_.empty()) {
        if (auto it = params_in_place_.find(name); it != params_in_place_.end()) return it->second;
    }
    long p = locals_.find(name);
    if (p >= 0) return cat("[rbp-", 8 * (p + 1), "]");
    return cat("[kp_g_", name, "]");
}

const RecordFields* Emitter::record(std::string_view name) const {
    auto it = records_.find(name);
    return it == records_.end() ? nullptr : &it->second;
}

std::int64_t Emitter::field_offset(std::string_view rec, std::string_view field) const {
    const RecordFields* r = record(rec);
    if (r == nullptr) return 0;
    auto it = r->first_index.find(field);
    return it == r->first_index.end() ? 0 : 8 * static_cast<std::int64_t>(it->second);
}

std::string Emitter::field_type(std::string_view rec, std::string_view field) const {
    const RecordFields* r = record(rec);
    if (r == nullptr) return "int";
    auto it = r->first_index.find(field);
    return it == r->first_index.end() ? "int" : r->types[it->second];
}

std::string_view Emitter::resolve_record(std::string_view named, KindId value,
                                         std::string_view field) const {
    const Kind& k = kinds_.table()[value];
    // A view of the table's own name: a conditional between a std::string and a literal would
    // make a temporary string that dies before the returned view is read.
    std::string_view record = k.base == Base::Record ? std::string_view(k.record) : "";
    return shape_.resolve_record(named, record, field);
}

std::int64_t Emitter::count_operand(std::string_view word) {
    auto n = ir::parse_count(word);
    if (!n || *n < 0) throw Stop{std::string(runtime::kNotANumber)};
    return *n;
}

void Emitter::run(std::string_view ir_text) {
    lines_ = ir::split_lines(ir_text);
    // A line that cannot be translated stops the run before anything is written.
    for (std::string_view line : lines_) {
        if (auto problem = ir::line_problem(line)) {
            throw Stop{cat("kpemit: malformed IR line \"", line, "\": ", *problem)};
        }
    }
    opt_ = !lines_.empty() && lines_.front() == "OPT";
    prescan();
    find_blocks();
    if (session_) carry_session_kinds();
    kinds_.scan(shape_);
    if (opt_) appends_.scan(shape_, kinds_);
    if (opt_) plan_homes();
    emit_header();
    for (const Block& block : shape_.blocks) {
        if (block.is_function) {
            emit_function(block);
        } else {
            emit_main(block);
        }
    }
    if (positions_) emit_position_tables();
    emit_runtime();
    if (needs_values_runtime_) emit_runtime_source(runtime::values_source());
    if (positions_) emit_runtime_source(runtime::trace_source());
    if (session_) emit_runtime_source(runtime::state_source());
    emit_data();
}

void Emitter::find_blocks() {
    shape_.lines = &lines_;
    std::size_t main_line = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i] == "main") {
            main_line = i;
            break;
        }
    }
    std::size_t main_end = lines_.size();
    for (std::size_t i = main_line + 1; i < lines_.size(); ++i) {
        if (lines_[i] == "end") {
            main_end = i;
            break;
        }
    }
    // The entry body: the lines before "main" outside function blocks, then the main block.
    Block& entry = shape_.blocks.emplace_back();
    bool in_function = false;
    for (std::size_t i = 0; i < main_line; ++i) {
        std::string_view line = lines_[i];
        if (is_fn_line(line)) {
            in_function = true;
        } else if (in_function) {
            if (line == "end") in_function = false;
        } else {
            entry.body.push_back(i);
        }
    }
    for (std::size_t i = main_line + 1; i < main_end; ++i) {
        if (lines_[i] != "end") entry.body.push_back(i);
    }
    // Declarations after the main block never run, but their globals exist with their types.
    in_function = false;
    for (std::size_t i = main_end + 1; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        if (is_fn_line(line)) {
            in_function = true;
        } else if (line == "end") {
            in_function = false;
        } else if (!in_function && line.starts_with("DECL ")) {
            shape_.unreached_decls.push_back(i);
        }
    }

    for (std::size_t i = 0; i < lines_.size();) {
        if (!is_fn_line(lines_[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < lines_.size() && lines_[end] != "end" && !is_fn_line(lines_[end]) &&
               lines_[end] != "main") {
            ++end;
        }
        Block& f = shape_.blocks.emplace_back();
        f.is_function = true;
        f.name = ir::second_word(lines_[i]);
        f.first_param = i + 1;
        std::size_t first_body = i + 1;
        while (first_body < end && lines_[first_body].starts_with("param ")) ++first_body;
        f.param_count = first_body - (i + 1);
        for (std::size_t k = first_body; k < end; ++k) {
            std::string_view line = lines_[k];
            if (line.starts_with("param ") || line == "end" || is_fn_line(line)) continue;
            f.body.push_back(k);
        }
        i = (end < lines_.size() && lines_[end] == "end") ? end + 1 : end;
    }
}

void Emitter::register_global(std::string_view name) {
    globals_.add(name);
}

void Emitter::prescan() {
    bool in_function = false;
    std::string current_record;
    // The parameters being counted: those of the first block of each function name.
    std::size_t* params = nullptr;
    std::string_view current_shape;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        if (params != nullptr && line.starts_with("param ")) {
            ++*params;
            continue;
        }
        params = nullptr;
        if (line.starts_with("SOURCE ")) {
            note_source(line);
            continue;
        }
        if (line.starts_with("POS ")) positions_ = true;
        if (is_fn_line(line)) {
            std::string_view name = ir::second_word(line);
            if (shape_.functions.try_emplace(name, i).second) {
                params = &function_params_[std::string(name)];
            }
            in_function = true;
        } else if (line == "end" || line == "main") {
            in_function = false;
        } else if (in_function) {
            continue;
        } else if (line.starts_with("DECL ")) {
            register_global(ir::third_word(line));
        } else if (line.starts_with("STORE ") || line.starts_with("FIX ")) {
            register_global(ir::second_word(line));
        } else if (line.starts_with("REC ")) {
            current_record = ir::second_word(line);
            current_shape = ir::second_word(line);
            records_.try_emplace(current_record);
            shape_.records.try_emplace(current_shape);
        } else if (line.starts_with("RFIELD ")) {
            RecordFields& r = records_[current_record];
            std::string field(ir::third_word(line));
            // A field name declared by two different records has no single owner.
            auto [owner, first] = field_owners_.try_emplace(field, current_record);
            if (!first && owner->second != current_record) owner->second.clear();
            RecordShape& rs = shape_.records[current_shape];
            rs.first_index.try_emplace(ir::third_word(line), rs.types.size());
            rs.types.push_back(ir::second_word(line));
            auto [shape_owner, shape_first] =
                shape_.field_owners.try_emplace(ir::third_word(line), current_shape);
            if (!shape_first && shape_owner->second != current_shape) shape_owner->second = {};
            r.first_index.try_emplace(std::move(field), r.types.size());
            r.types.emplace_back(ir::second_word(line));
        } else if (line.starts_with("INEXT ")) {
            if (ir::second_word(line) != "~") register_global(ir::second_word(line));
        }
    }
}

void Emitter::emit_header() {
    for (std::string_view line : kHeader) emit_line(line);
    for (std::string_view line : kStartStub) emit_instr(line);
}

void Emitter::reset_block() {
    locals_.clear();
    type_stack_.clear();
    stack_underflowed_ = false;
    loop_depth_ = 0;
    open_loops_.clear();
    is_coroutine_ = false;
    result_kind_ = kinds::kInt;
    result_type_ = {};
    last_was_return_ = false;
    pending_.clear();
    skip_next_ = false;
    params_in_place_.clear();
    rdx_holds_.clear();
    homes_.clear();
    saved_regs_.clear();
}

// A block whose last emitted line does not return would run into the next routine; end it
// as "RETN" does.
void Emitter::end_block_safely() {
    if (!last_was_return_) translate_op("RETN");
}

void Emitter::emit_main(const Block& block) {
    reset_block();

    // The entry body's frame holds only loop slots: three per nesting level.
    int depth = 0;
    int max_depth = 0;
    for (std::size_t i : block.body) {
        std::string_view line = lines_[i];
        if (line == "RANGE" || line == "ITER") {
            max_depth = std::max(max_depth, ++depth);
        } else if (line == "IPOP") {
            if (depth > 0) --depth;  // a surplus IPOP must not put loop slots above rbp
        }
    }

    begin_routine();
    emit_line("kp_user_main:");
    note_routine("kp_user_main", "start");
    emit_instr("push rbp");
    emit_instr("mov rbp, rsp");
    if (max_depth > 0) emit_instr(cat("sub rsp, ", 8 * slots_per_loop() * max_depth));
    // Every global holds its kind's default until the program gives it a value: a global
    // declared where the program never passes is read as that default, never as a stray 0.
    std::unordered_map<std::string_view, std::string_view> declared;  // its first declaration
    const std::vector<std::size_t>& after_main = shape_.unreached_decls;
    for (const std::vector<std::size_t>* lines : {&block.body, &after_main}) {
        for (std::size_t i : *lines) {
            if (ir::op_of(lines_[i]) == ir::Op::Decl) {
                declared.try_emplace(ir::third_word(lines_[i]), ir::second_word(lines_[i]));
            }
        }
    }
    for (const std::string& name : globals_.names()) {
        KindId k = kinds_.variable(0, name);
        if (k == kinds::kInt || k == kinds::kFloat) continue;  // the zero word is their default
        auto d = declared.find(name);
        emit_default(k, d == declared.end() ? "" : d->second);
        emit_instr(cat("mov [kp_g_", name, "], rax"));
    }
    if (session_) {
        // The lines before the `start` block declare the session's globals; its state arrives
        // after them.
        std::size_t main_line = std::find(lines_.begin(), lines_.end(), "main") - lines_.begin();
        auto split = std::find_if(block.body.begin(), block.body.end(),
                                  [main_line](std::size_t i) { return i > main_line; });
        translate_body({block.body.begin(), split});
        emit_session_load();
        translate_body({split, block.body.end()});
    } else {
        translate_body(block.body);
    }
    end_block_safely();
    end_routine();
}

void Emitter::emit_function(const Block& block) {
    std::string_view name = block.name;
    reset_block();
    result_kind_ = kinds_.result(name);
    result_type_ = ir::third_word(lines_[block.first_param - 1]);

    // scan_locals: parameters, declarations, fixed names and loop variables, and loop depth.
    int depth = 0;
    int max_depth = 0;
    bool has_handler = false;
    for (std::size_t k = 0; k < block.param_count; ++k) {
        locals_.add(ir::third_word(lines_[block.first_param + k]));
    }
    for (std::size_t i : block.body) {
        std::string_view line = lines_[i];
        if (line.starts_with("DECL ")) {
            locals_.add(ir::third_word(line));
        } else if (line.starts_with("FIX ")) {
            locals_.add(ir::second_word(line));
        } else if (line.starts_with("INEXT ")) {
            if (ir::second_word(line) != "~") locals_.add(ir::second_word(line));
        } else if (line == "RANGE" || line == "ITER") {
            max_depth = std::max(max_depth, ++depth);
        } else if (line == "IPOP") {
            if (depth > 0) --depth;  // a surplus IPOP must not put loop slots above rbp
        } else if (line == "YIELD") {
            is_coroutine_ = true;
        } else if (line.starts_with("TRYPUSH ")) {
            has_handler = true;
        }
    }
    std::int64_t frame =
        8 * (static_cast<std::int64_t>(locals_.size()) + slots_per_loop() * max_depth);
    std::size_t n = block.param_count;
    std::size_t index = static_cast<std::size_t>(&block - shape_.blocks.data());
    if (opt_) choose_registers(index, has_handler);
    // The registers the routine changes are saved below its locals and loop slots.
    saved_base_ = frame;
    frame += 8 * static_cast<std::int64_t>(saved_regs_.size());

    begin_routine();
    emit_line(cat("kp_fn_", name, ":"));
    note_routine(cat("kp_fn_", name), name);
    emit_instr("push rbp");
    emit_instr("mov rbp, rsp");
    if (frame > 0) emit_instr(cat("sub rsp, ", frame));
    for (std::size_t k = 0; k < saved_regs_.size(); ++k) {
        emit_instr(move_instr(cat("[rbp-", saved_base_ + 8 * (k + 1), "]"), saved_regs_[k]));
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::string_view x = ir::third_word(lines_[block.first_param + k]);
        std::string argument = cat("[rbp+", 16 + 8 * (n - 1 - k), "]");
        if (auto home = homes_.find(x); home != homes_.end()) {
            emit_instr(move_instr(home->second, argument));
            continue;
        }
        if (opt_ && !is_coroutine_) {
            // Register code reads and writes a parameter where the caller put it.
            params_in_place_.insert_or_assign(std::string(x), argument);
            continue;
        }
        emit_instr(cat("mov rax, ", argument));
        emit_instr(move_instr(var_operand(x), "rax"));
    }
    // A variable that some path reads before writing it (a `let` in a branch that did not
    // run, a loop variable after a loop without rounds) starts as its type's default.
    std::vector<std::string_view> params;
    for (std::size_t k = 0; k < n; ++k) {
        params.push_back(ir::third_word(lines_[block.first_param + k]));
    }
    std::vector<std::string_view> unset = read_before_set(lines_, block.body, params);
    std::unordered_map<std::string_view, std::string_view> declared;  // its first declaration
    if (!unset.empty()) {
        for (std::size_t i : block.body) {
            if (ir::op_of(lines_[i]) == ir::Op::Decl) {
                declared.try_emplace(ir::third_word(lines_[i]), ir::second_word(lines_[i]));
            }
        }
    }
    for (std::string_view x : unset) {
        auto d = declared.find(x);
        emit_default(kinds_.variable(index, x), d == declared.end() ? "" : d->second);
        emit_instr(move_instr(var_operand(x), "rax"));
    }
    translate_body(block.body);
    end_block_safely();
    end_routine();
}

void Emitter::emit_runtime_source(std::string_view source) {
    const std::vector<RuntimeLine>& lines = prepared_runtime(source);
    // First every quoted text is pooled, in order of appearance; then the last pooled text is
    // known and the lines are written.
    std::vector<std::string> labels;
    for (const RuntimeLine& line : lines) {
        for (const RuntimePiece& piece : line.pieces) {
            if (piece.quoted) labels.push_back(intern_text(piece.text));
        }
    }
    // With nothing pooled yet, str_nl (the first text of the data section) is the last one.
    std::string last_text =
        text_pool_.size() == 0 ? std::string("str_nl") : cat("str_", text_pool_.size() - 1);
    std::size_t next_label = 0;
    std::string text;
    for (const RuntimeLine& line : lines) {
        text.clear();
        for (const RuntimePiece& piece : line.pieces) {
            text += piece.quoted ? std::string_view(labels[next_label++]) : piece.text;
        }
        if (line.names_last_text) {
            for (std::size_t at = text.find(kLastPooledText); at != std::string::npos;
                 at = text.find(kLastPooledText, at + last_text.size())) {
                text.replace(at, kLastPooledText.size(), last_text);
            }
        }
        if (line.instruction) {
            emit_instr(text);
        } else {
            emit_line(text);
        }
    }
}

// An error entry's lines after its message is in rcx: the message recorded, then the innermost
// handler resumed; and, with no handler (at .noh), the message in rcx printed and the end.
constexpr std::string_view kRaiseLines[] = {
    "mov [g_last_error], rcx", "mov rax, [g_exc_top]",   "test rax, rax",
    "jz short .noh",           "dec rax",                "mov [g_exc_top], rax",
    "lea r11, [g_exc_rbp]",    "mov rbp, [r11 + rax*8]", "lea r11, [g_exc_rsp]",
    "mov rsp, [r11 + rax*8]",  "lea r11, [g_exc_tgt]",   "mov r10, [r11 + rax*8]",
    "jmp r10"};
constexpr std::string_view kUncaughtLines[] = {
    "call kp_print_err", "lea rcx, [str_nl]", "call kp_print_err", "and rsp, -16",
    "sub rsp, 32",       "mov ecx, 1",        "call ExitProcess"};

void Emitter::emit_runtime() {
    emit_runtime_source(runtime::routines_source());

    // The error entries: record the message, then resume the innermost handler, or print the
    // message on standard error and exit with code 1.
    for (const runtime::ErrorEntry& e : runtime::kErrors) {
        std::string message = intern_text(e.message);
        emit_line(cat(e.label, ":"));
        emit_instr(cat("lea rcx, [", message, "]"));
        for (std::string_view line : kRaiseLines) emit_instr(line);
        if (positions_) {
            emit_uncaught(e.label, message);
            continue;
        }
        emit_line(cat(".noh: lea rcx, [", message, "]"));
        for (std::string_view line : kUncaughtLines) emit_instr(line);
    }
    // fail(message): the program's own error, its message in rcx, raised the same way.
    emit_line("kp_fail:");
    for (std::string_view line : kRaiseLines) emit_instr(line);
    emit_line(".noh: mov rcx, [g_last_error]");
    if (positions_) {
        // The report names where fail was called, with no detail line.
        emit_plain("xor edx, edx");
        emit_plain("jmp near kp_err_report");
        return;
    }
    for (std::string_view line : kUncaughtLines) emit_instr(line);
}

std::string Emitter::db_operands(std::string_view text) const {
    std::string result;
    bool in_quotes = false;
    auto close_quotes = [&] {
        if (in_quotes) {
            result += '"';
            in_quotes = false;
        }
    };
    auto number = [&](int byte) {
        close_quotes();
        if (!result.empty()) result += ',';
        result += std::to_string(byte);
    };
    ir::scan_text(text, [&](std::string_view piece, bool escaped) {
        if (escaped) {
            number(static_cast<unsigned char>(piece[0]));
            return;
        }
        for (char c : piece) {
            // A quote would end the quoted run; nasm reads byte 26 (Ctrl-Z) as the end of the
            // file, even inside quotes. Both are written as numbers.
            if (c == '"' || c == '\x1a') {
                number(static_cast<unsigned char>(c));
                continue;
            }
            if (!in_quotes) {
                if (!result.empty()) result += ',';
                result += '"';
                in_quotes = true;
            }
            result += c;
        }
    });
    number(0);
    return result;
}

void Emitter::emit_data() {
    emit_line("section .data");
    if (session_) emit_line("kp_data_lo:");
    for (std::string_view line : kFixedData) emit_line(line);
    const auto& texts = text_pool_.names();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        emit_line(cat("str_", i, ": db ", db_operands(texts[i])));
    }
    const auto& floats = float_pool_.names();
    for (std::size_t i = 0; i < floats.size(); ++i) {
        emit_line(cat("dbl_", i, ": dq ", floats[i]));
    }
    for (const std::string& line : descriptor_lines_) emit_line(line);
    if (session_) {
        emit_session_data();
        emit_line("kp_data_hi:");
    }
    emit_line("section .bss");
    for (std::string_view line : kInputSocketBss) emit_line(line);
    for (std::string_view line : kFixedBss) emit_line(line);
    for (const std::string& name : globals_.names()) emit_line(cat("kp_g_", name, ": resq 1"));
    for (const std::string& cell : appends_.cells()) emit_line(cat(cell, ": resq 1"));
}

void Emitter::translate_body(const std::vector<std::size_t>& body) {
    body_ = &body;
    jump_stacks_.clear();
    flow_ended_ = false;
    for (body_pos_ = 0; body_pos_ < body.size(); ++body_pos_) {
        std::string_view line = lines_[body[body_pos_]];
        if (skip_next_) {
            skip_next_ = false;  // a jump translated with the comparison before it
        } else {
            line_index_ = body[body_pos_];
            translate_op(line);
        }
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Jmp || op == ir::Op::Jf || op == ir::Op::Jt) {
            jump_stacks_.try_emplace(std::string(ir::second_word(line)), type_stack_);
        }
        // Lines after a jump or a return and before the next label are never reached.
        if (op == ir::Op::Jmp || op == ir::Op::Ret || op == ir::Op::RetN || op == ir::Op::Halt) {
            flow_ended_ = true;
        } else if (op == ir::Op::Label) {
            flow_ended_ = false;
        }
    }
    body_ = nullptr;
}

bool Emitter::truth_label(std::string_view label) const {
    if (body_ == nullptr) return false;
    for (std::size_t k = 0; k + 1 < body_->size(); ++k) {
        if (lines_[(*body_)[k]] == label) return lines_[(*body_)[k + 1]] == "BOOL";
    }
    return false;
}

void Emitter::truth_of_box_on_top() {
    for (std::string_view l : {"mov rax, [rsp]", "mov rax, [rax+8]", "xor ecx, ecx",
                               "test rax, rax", "setne cl", "mov [rsp], rcx"}) {
        emit_instr(l);
    }
    type_stack_.back() = kinds::kInt;
}

void Emitter::join_stacks(std::string_view label) {
    auto jumped = jump_stacks_.find(label);
    if (jumped == jump_stacks_.end()) return;
    if (flow_ended_) {
        // Only jumps come here: the lines above (left behind by the optimizer) never ran.
        type_stack_ = jumped->second;
        return;
    }
    if (!type_stack_.empty() && type_stack_.back() == kinds::kMixed &&
        !jumped->second.empty() && jumped->second.back() != kinds::kMixed &&
        truth_label(label)) {
        truth_of_box_on_top();
    }
}

void Emitter::translate_op(std::string_view line) {
    using ir::Op;
    if (positions_ && line.starts_with("POS ")) {
        // No code, so register code keeps its values across it.
        note_position(line);
        return;
    }
    if (opt_) {
        // A variable's value read for a use that may keep it, or a new value: the variable no
        // longer holds its text alone.
        ir::Op op = ir::op_of(line);
        if (op == Op::Load || op == Op::Store || op == Op::Decl || op == Op::Fix) {
            std::string_view cell = appends_.clears(line_index_);
            if (!cell.empty()) emit_instr(cat("mov qword [", cell, "], 0"));
        }
        if (translate_fast(line)) return;
        flush();
    }
    switch (ir::op_of(line)) {
        case Op::Const:
            translate_const(line);
            break;
        case Op::ConstF:
            push_code(kinds::kFloat);
            emit_instr(cat("mov rax, [", intern_float(ir::second_word(line)), "]"));
            emit_instr("push rax");
            break;
        case Op::Str:
            push_code(kinds::kText);
            emit_instr(cat("lea rax, [", intern_text(ir::rest_of_line(line)), "]"));
            emit_instr("push rax");
            break;
        case Op::Load:
            push_result();
            emit_instr(move_instr("rax", var_operand(ir::second_word(line))));
            emit_instr("push rax");
            break;
        case Op::Store:
        case Op::Fix:
            translate_store(ir::second_word(line));
            break;
        case Op::Decl:
            translate_store(ir::third_word(line));
            break;
        case Op::Pop:
            pop_code();
            emit_instr("add rsp, 8");
            break;
        case Op::Dup:
            push_code(peek_code());
            emit_instr("mov rax, [rsp]");
            emit_instr("push rax");
            break;
        case Op::Neg:
        case Op::Not:
        case Op::Bool:
            translate_unary(ir::first_word(line));
            break;
        case Op::ToStr:
            translate_tostr();
            break;
        case Op::Bin:
            translate_bin(ir::second_word(line));
            break;
        case Op::Index:
            translate_index();
            break;
        case Op::SetIdx: {
            std::vector<KindId> k = pop_codes(3);
            if (k[0] == kinds::kMixed) unbox_at(2);
            if (k[1] == kinds::kMixed) unbox_at(1);
            fit_value(k[2], kinds_.target(line_index_), 0);
            for (std::string_view l : {"pop r8", "pop rdx", "pop rcx", "call kp_list_set"}) {
                emit_instr(l);
            }
            break;
        }
        case Op::List:
            translate_list(count_operand(ir::second_word(line)));
            break;
        case Op::Map:
            translate_map(count_operand(ir::second_word(line)));
            break;
        case Op::New:
            translate_new(ir::second_word(line));
            break;
        case Op::FGet:
            translate_field(line, false);
            break;
        case Op::FSet:
            translate_field(line, true);
            break;
        case Op::Label:
            join_stacks(line);
            emit_line(cat("kp_", line.substr(1), ":"));
            break;
        case Op::Jmp:
        case Op::Jf:
        case Op::Jt:
            translate_jump(ir::first_word(line), ir::second_word(line));
            break;
        case Op::Call:
            translate_call(ir::second_word(line), count_operand(ir::third_word(line)));
            break;
        case Op::Log: {
            std::vector<KindId> args = pop_codes(count_operand(ir::third_word(line)));
            translate_print(ir::second_word(line), args, true);
            break;
        }
        case Op::Ret:
        case Op::RetN:
        case Op::Halt:
            translate_return(ir::first_word(line));
            break;
        case Op::Range:
            translate_range();
            break;
        case Op::Iter:
            translate_iter();
            break;
        case Op::INext:
            translate_inext(ir::second_word(line), ir::third_word(line));
            break;
        case Op::IPop:
            if (loop_depth_ > 0) --loop_depth_;
            if (!open_loops_.empty()) open_loops_.pop_back();
            break;
        case Op::TryPush:
            emit_instr(cat("lea rcx, [kp_", ir::second_word(line).substr(1), "]"));
            emit_instr("call kp_exc_push");
            break;
        case Op::TryPop:
            emit_instr("call kp_exc_pop");
            break;
        case Op::Spawn: {
            std::string_view count = ir::third_word(line);
            translate_spawn(ir::second_word(line), count.empty() ? 0 : count_operand(count));
            break;
        }
        case Op::Yield:
            emit_instr("call kp_coro_yield");
            break;
        case Op::Rec:
        case Op::RField:
        case Op::Enum:
        case Op::EVariant:
        case Op::Fn:
        case Op::Param:
        case Op::End:
        case Op::Main:
        case Op::Opt:
        case Op::Pos:
        case Op::Source:
        case Op::Unknown:
            break;
    }
}

}  // namespace kelpa::codegen
