// Joins the runtime's source files into the routine block that kpemit writes into every
// program. Each file holds the routines of one concern; the block lists them in one fixed order
// across the files, which every program's assembly has always had.
#include "runtime/runtime.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelpa::runtime {

// Embedded by the build from the .asm file of the same name.
std::string_view heap_asm();
std::string_view text_asm();
std::string_view lists_asm();
std::string_view maps_asm();
std::string_view errors_asm();
std::string_view coroutines_asm();
std::string_view files_asm();
std::string_view system_asm();
std::string_view sockets_asm();
std::string_view print_asm();
std::string_view math_asm();

namespace {

// The order of the blocks in the routine block. kp_alloc_text falls through into
// kp_alloc_block, and kp_print_err into kp_write_handle: those pairs stay side by side.
constexpr std::string_view kBlockOrder[] = {
    "kp_alloc",          "kp_alloc_text",    "kp_alloc_block",      "kp_strlen",
    "kp_concat",         "kp_append",        "kp_streq",            "kp_int_to_str",
    "kp_format_int",     "kp_dbl_to_str",    "kp_str_to_float",
    "kp_readline",       "kp_str_to_int",    "kp_text_index",       "kp_chr",
    "kp_byte_texts",     "kp_clock",         "kp_system",           "kp_substr",
    "kp_readfile",       "kp_file_open",     "kp_file_read_chunk",  "kp_file_eof",
    "kp_file_close",     "kp_getenv",        "kp_exedir",           "kp_coro_switch",
    "kp_coro_spawn",     "kp_coro_yield",    "kp_coro_finish",      "kp_coro_exit",
    "kp_run_coroutines", "kp_writefile",     "kp_list_new",         "kp_list_push",
    "kp_grow_words",     "kp_list_get",      "kp_list_set",         "kp_check_list",
    "kp_list_pop",       "kp_init_argv",     "kp_guard_init",       "kp_resolve",
    "kp_find_module",    "kp_find_export",   "kp_stack_fault",      "kp_stack_rearm",
    "kp_coro_rearm",     "kp_exc_push",      "kp_exc_pop",          "kp_sock_listen",
    "kp_sock_accept",    "kp_sock_recv",     "kp_sock_send",        "kp_sock_close",
    "kp_sock_wait",      "kp_fd_set",        "kp_sock_nonblocking", "kp_sock_error",
    "kp_ws2_proc",       "kp_map_new",       "kp_map_hash",         "kp_map_index",
    "kp_map_find",       "kp_map_set",       "kp_map_get",          "kp_map_has",
    "kp_map_keys",       "kp_print_str",     "kp_print_err",        "kp_write_handle",
    "kp_print_int",      "kp_print_int_err", "kp_print_list",       "kp_print_list_err",
    "kp_gc_sizes",       "kp_alloc_slow",    "kp_gc_pages",         "kp_gc_extend",
    "kp_gc_commit",      "kp_gc_collect",    "kp_gc_sweep",         "kp_gc_more_stack",
    "kp_vm_release",     "kp_coro_release",  "kp_heap_init",        "kp_env_count",
    "kp_k32_proc",       "heap_bss",
};

// Cuts the text at each line feed without copying: every line is a view into `text`, so its data()
// still points into the original, which runtime_blocks relies on to measure blocks. "a\n\nb\n"
// gives "a", "" and "b"; a final line feed adds no empty line, and an empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(0, end));
        // An unfinished last line has no line feed to skip, and removing end + 1 characters there
        // would go past the end of the view.
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return lines;
}

bool in_order_table(std::string_view name) {
    for (std::string_view listed : kBlockOrder) {
        if (listed == name) return true;
    }
    return false;
}

// The name of the block that `line` opens ("; kp_name: ..." at the start of a line, or a
// listed name in that form), else empty.
std::string_view block_name(std::string_view line) {
    if (!line.starts_with("; ")) return {};
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    // The name starts after the two characters "; ", so in "; kp_alloc: ..." the colon is at 10
    // and the name is the 8 characters from 2.
    std::string_view name = line.substr(2, colon - 2);
    // A colon in ordinary prose must not open a block: a space or a capital before it, as in ";
    // Two words: ...", rules the line out.
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos) {
        return {};
    }
    // A single lowercase word such as "; note: ..." passes the character test and is turned away
    // here. The table lets in a listed name without the prefix, which is how heap_bss opens a
    // block.
    return name.starts_with("kp_") || in_order_table(name) ? name : std::string_view{};
}

std::string join_blocks() {
    std::vector<Block> blocks = runtime_blocks();
    std::string joined;
    auto append = [&joined](const Block& block) {
        joined += block.text;
        // A file may end without a line feed; its last line would then run into the first line of
        // whichever block comes next.
        if (!block.text.ends_with('\n')) joined += '\n';
    };
    // The table drives the outer loop, so its order decides the output wherever a block's file
    // stands. A listed name that matches no block adds nothing here.
    for (std::string_view name : kBlockOrder) {
        for (const Block& block : blocks) {
            if (block.name == name) append(block);
        }
    }
    // Blocks the table leaves out come last, in the order of runtime_files and then of their place
    // in the file.
    for (const Block& block : blocks) {
        if (!in_order_table(block.name)) append(block);
    }
    return joined;
}

}  // namespace

std::span<const std::string_view> block_order() {
    return kBlockOrder;
}

std::vector<SourceFile> runtime_files() {
    return {{"heap.asm", heap_asm()},       {"text.asm", text_asm()},
            {"lists.asm", lists_asm()},     {"maps.asm", maps_asm()},
            {"errors.asm", errors_asm()},   {"coroutines.asm", coroutines_asm()},
            {"files.asm", files_asm()},     {"system.asm", system_asm()},
            {"sockets.asm", sockets_asm()}, {"print.asm", print_asm()},
            {"math.asm", math_asm()}};
}

// Cuts each file at its opening lines. A block's text is a view from its own opening line up to
// the next one, line feeds included, so a file's blocks lie end to end with no gap.
std::vector<Block> runtime_blocks() {
    std::vector<Block> blocks;
    for (const SourceFile& file : runtime_files()) {
        std::vector<std::string_view> lines = lines_of(file.text);
        // Null until the first block opens, so that the lines before it are dropped by `close`.
        const char* block_start = nullptr;
        std::string_view name;
        auto close = [&](const char* end) {
            if (block_start != nullptr) {
                blocks.push_back({std::string(name), file.name,
                                  std::string_view(block_start, end - block_start)});
            }
        };
        for (std::string_view line : lines) {
            std::string_view opens = block_name(line);
            if (opens.empty()) continue;
            // The block before ends where this line starts; it must be closed before block_start
            // and name are overwritten, since `close` reads both.
            close(line.data());
            block_start = line.data();
            name = opens;
        }
        // No opening line follows the last block, so the end of the file closes it.
        close(file.text.data() + file.text.size());
    }
    return blocks;
}

std::string_view routines_source() {
    // Joined once, on the first call, and kept until the program ends, so the returned view stays
    // valid and later calls cost nothing.
    static const std::string joined = join_blocks();
    return joined;
}

}  // namespace kelpa::runtime
