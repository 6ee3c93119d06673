// Control-flow statements lowered to labels and jumps: the `when` chain, the loop forms,
// `stop` and `skip`, `try`/`catch` and `match`. Each statement draws its labels with
// new_label at fixed steps, so the numbers written depend only on the source.
#include <string>

#include "irgen/context.h"

namespace kelpa::irgen {

using lexer::Kind;

namespace {

void jump(Context& ctx, std::string_view op, std::int64_t label) {
    emit(ctx, std::string(op) + " " + label_ref(label));
}

// A loop body between push and pop of its labels.
void parse_loop_body(Context& ctx, std::int64_t break_label, std::int64_t continue_label) {
    ctx.loops.push_back({break_label, continue_label, ctx.try_depth});
    parse_block(ctx);
    ctx.loops.pop_back();
}

// loop_while = "loop" "while" expression block
void parse_loop_while(Context& ctx) {
    ctx.tokens.advance();
    std::int64_t top = new_label(ctx);
    std::int64_t end = new_label(ctx);
    place_label(ctx, top);
    parse_expression(ctx);
    jump(ctx, "JF", end);
    parse_loop_body(ctx, end, top);
    jump(ctx, "JMP", top);
    place_label(ctx, end);
}

// The part shared by the iterating loops, after RANGE or ITER: INEXT stores the next value in
// `variable` or leaves for the exit label; `stop` jumps to the label before IPOP, which closes
// the iteration only on that path (the exhausted iteration passes it).
void parse_iteration_tail(Context& ctx, const std::string& variable) {
    std::int64_t top = new_label(ctx);
    std::int64_t stopped = new_label(ctx);
    std::int64_t exhausted = new_label(ctx);
    place_label(ctx, top);
    emit(ctx, "INEXT " + variable + " " + label_ref(exhausted));
    parse_loop_body(ctx, stopped, top);
    jump(ctx, "JMP", top);
    place_label(ctx, stopped);
    emit(ctx, "IPOP");
    place_label(ctx, exhausted);
}

// loop_in = "loop" name "in" expression ["to" expression ["step" expression]] block
void parse_loop_in(Context& ctx) {
    std::string variable = take_text(ctx);
    ctx.loop_variables.insert(variable);
    note_declared(ctx, variable);
    ctx.tokens.advance();  // "in"
    parse_expression(ctx);
    if (at_keyword(ctx, "to")) {
        ctx.tokens.advance();
        parse_expression(ctx);
        if (at_keyword(ctx, "step")) {
            ctx.tokens.advance();
            parse_expression(ctx);
        } else {
            emit(ctx, "CONST none");  // the code generator picks 1 or -1 from the bounds
        }
        emit(ctx, "RANGE");
    } else {
        emit(ctx, "ITER");
    }
    parse_iteration_tail(ctx, variable);
}

// loop_count = "loop" expression block       (runs from 1 to the count by 1)
void parse_loop_count(Context& ctx) {
    emit(ctx, "CONST 1");
    parse_expression(ctx);
    emit(ctx, "CONST 1");
    emit(ctx, "RANGE");
    parse_iteration_tail(ctx, "~");
}

}  // namespace

// when = "when" expression block ("or" expression block)* ["else" block]
void parse_when(Context& ctx) {
    ctx.tokens.advance();
    std::int64_t end = new_label(ctx);
    while (true) {
        std::int64_t next = new_label(ctx);
        parse_expression(ctx);
        jump(ctx, "JF", next);
        parse_block(ctx);
        jump(ctx, "JMP", end);
        place_label(ctx, next);
        if (!at_keyword(ctx, "or")) break;
        ctx.tokens.advance();
    }
    if (at_keyword(ctx, "else")) {
        ctx.tokens.advance();
        parse_block(ctx);
    }
    place_label(ctx, end);
}

// loop = loop_while | loop_in | loop_count
void parse_loop(Context& ctx) {
    ctx.tokens.advance();
    if (at_keyword(ctx, "while")) return parse_loop_while(ctx);
    if (ctx.tokens.peek_kind() == Kind::Id && ctx.tokens.peek_next_text() == "in") {
        return parse_loop_in(ctx);
    }
    parse_loop_count(ctx);
}

// stop = "stop" ":"      skip = "skip" ":"
//
// Closes the try bodies opened inside the innermost loop, then jumps to its break or continue
// label. Outside every loop there is nowhere to jump: report it and write nothing.
void parse_stop_or_skip(Context& ctx) {
    std::size_t at = ctx.tokens.cursor;
    std::string keyword = take_text(ctx);
    if (ctx.loops.empty()) {
        report(ctx, "'" + keyword + "' outside a loop at pos " + std::to_string(at));
    } else {
        const LoopLabels& loop = ctx.loops.back();
        emit_trypops(ctx, ctx.try_depth - loop.try_depth);
        jump(ctx, "JMP", keyword == "stop" ? loop.break_label : loop.continue_label);
    }
    expect_symbol(ctx, ":");
}

// try = "try" block "catch" block
void parse_try(Context& ctx) {
    ctx.tokens.advance();
    std::int64_t handler = new_label(ctx);
    std::int64_t end = new_label(ctx);
    jump(ctx, "TRYPUSH", handler);
    ++ctx.try_depth;
    parse_block(ctx);
    --ctx.try_depth;
    emit(ctx, "TRYPOP");
    jump(ctx, "JMP", end);
    // The runtime has removed the handler before it reaches this label.
    place_label(ctx, handler);
    expect_keyword(ctx, "catch");
    parse_block(ctx);
    place_label(ctx, end);
}

// pattern = ["-" number] | primary
// A negative number is a pattern of its own: the sign belongs to the constant.
void parse_pattern(Context& ctx) {
    const lexer::TokenStream& t = ctx.tokens;
    if (at_symbol(ctx, "-") && t.cursor + 1 < t.count && t.kinds[t.cursor + 1] == Kind::Num) {
        ctx.tokens.advance();
        parse_number(ctx, true);
        return;
    }
    parse_primary(ctx);
}

// match = "match" name "[" (pattern block)* ["else" block] "]"
void parse_match(Context& ctx) {
    ctx.tokens.advance();
    std::string subject = take_name(ctx, "match subject");
    expect_symbol(ctx, "[");
    std::int64_t end = new_label(ctx);
    while (!at_keyword(ctx, "else") && !at_symbol(ctx, "]") && !at_end(ctx)) {
        std::int64_t next = new_label(ctx);
        emit(ctx, "LOAD " + subject);  // reloaded for every arm
        parse_pattern(ctx);
        emit(ctx, "BIN ==");
        jump(ctx, "JF", next);
        parse_block(ctx);
        jump(ctx, "JMP", end);
        place_label(ctx, next);
    }
    if (at_keyword(ctx, "else")) {
        ctx.tokens.advance();
        parse_block(ctx);
    }
    expect_symbol(ctx, "]");
    place_label(ctx, end);
}

}  // namespace kelpa::irgen
