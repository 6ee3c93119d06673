// Tokenizer, use expansion and position labels, with exact token lists and labels.
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelpa::lexer {
namespace {

// "kind:text" for every real token, so that a table row reads like the token list.
std::vector<std::string> dump(const TokenStream& tokens) {
    std::vector<std::string> out;
    // Index 0 holds the sentinel, so the walk starts at 1 and a text without tokens dumps as an
    // empty list.
    for (std::size_t i = 1; i < tokens.count; ++i) {
        out.push_back(std::string(kind_name(tokens.kinds[i])) + ":" + std::string(tokens.texts[i]));
    }
    return out;
}

// Each row compares the whole token list, so a missing, extra or misclassified token fails it, and
// the source is printed to tell which row it was.
TEST(Tokenize, Table) {
    struct Case {
        std::string source;
        std::vector<std::string> tokens;
    };
    // A number takes digits and points greedily, so "1.2.3" is one num, but a leading point is a
    // symbol. Two-character symbols are matched from the left: "<=" stays whole while "=<" splits
    // in two. A byte outside ASCII becomes a sym of its own, so the two-byte letter in the row
    // near the end gives two tokens. A literal without a closing quote runs to the end of the
    // text.
    const std::vector<Case> cases = {
        {"1.2.3", {"num:1.2.3"}},
        {"7.x", {"num:7.", "id:x"}},
        {".5", {"sym:.", "num:5"}},
        {"9abc", {"num:9", "id:abc"}},
        // exponents: only e or E with digits (after a sign maybe) belong to the number
        {"1e5 2.5e-3 1E+10 7e0", {"num:1e5", "num:2.5e-3", "num:1E+10", "num:7e0"}},
        {"2e 3e+ 4ex 5e-x", {"num:2", "id:e", "num:3", "id:e", "sym:+", "num:4", "id:ex",
                             "num:5", "id:e", "sym:-", "id:x"}},
        {"a//b\nc", {"id:a", "id:c"}},
        {"\"a//b\" c", {"str:a//b", "id:c"}},
        {R"("say \"hi\"" x)", {R"(str:say \"hi\")", "id:x"}},
        {R"("a\\" b)", {R"(str:a\\)", "id:b"}},
        {"=>", {"sym:=", "sym:>"}},
        {"-> == != <= >= =<", {"sym:->", "sym:==", "sym:!=", "sym:<=", "sym:>=", "sym:=", "sym:<"}},
        {"let letter _x1 Int int", {"kw:let", "id:letter", "id:_x1", "id:Int", "kw:int"}},
        {"\"open", {"str:open"}},
        {"\"ends in \\", {"str:ends in \\"}},
        {"\"\"", {"str:"}},
        {"a\t\r\n b", {"id:a", "id:b"}},
        {"\xc3\xa9", {"sym:\xc3", "sym:\xa9"}},
        {"x[0]:", {"id:x", "sym:[", "num:0", "sym:]", "sym::"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(tokenize(c.source)), c.tokens) << c.source;
    }
}

TEST(Tokenize, AllKeywordsAreKeywordsAndNothingElse) {
    for (auto word : kKeywords) {
        TokenStream tokens = tokenize(std::string(word));
        // The count includes the sentinel, so 2 means that the word came out as exactly one token.
        ASSERT_EQ(tokens.count, 2u);
        EXPECT_EQ(tokens.kinds[1], Kind::Kw) << word;
    }
    // Matching is by case and by whole word: "Let" and "lets" are identifiers although "let" is a
    // keyword.
    for (const char* word : {"Let", "lets", "none", "print", "self", "end"}) {
        EXPECT_EQ(tokenize(word).kinds[1], Kind::Id) << word;
    }
}

TEST(Tokenize, PositionsAndCursor) {
    TokenStream tokens = tokenize("ab \"cd\" 5");
    EXPECT_EQ(tokens.count, 4u);
    // The first 0 belongs to the sentinel. The literal is placed at its opening quote, byte 3, not
    // at its first letter, and 5 stands at byte 8, behind the closing quote and a space.
    EXPECT_EQ(tokens.positions, (std::vector<std::size_t>{0, 0, 3, 8}));
    EXPECT_EQ(tokens.texts[0], "~");
    EXPECT_EQ(tokens.kinds[0], Kind::Sentinel);
    EXPECT_EQ(tokens.peek_text(), "ab");
    EXPECT_EQ(tokens.peek_next_text(), "cd");
    // Two steps take the cursor from 1 to 3, the last token, so peek_next_text already looks past
    // the end and gives an empty text.
    tokens.advance();
    tokens.advance();
    EXPECT_EQ(tokens.peek_kind(), Kind::Num);
    EXPECT_EQ(tokens.peek_next_text(), "");
    EXPECT_EQ(tokens.current_position(), 8u);
    tokens.advance();
    tokens.advance();  // running past the end is harmless
    EXPECT_EQ(tokens.peek_kind(), Kind::Eof);
    EXPECT_EQ(tokens.peek_text(), "");
    // The cursor is now 5 with a count of 4, so the position falls back to that of the last token.
    EXPECT_EQ(tokens.current_position(), 8u);
}

TEST(Tokenize, EmptyTextHasOnlyTheSentinel) {
    TokenStream tokens = tokenize("  // nothing\n");
    EXPECT_EQ(tokens.count, 1u);
    EXPECT_EQ(tokens.peek_kind(), Kind::Eof);
    EXPECT_EQ(kind_name(tokens.peek_kind()), "eof");
    EXPECT_EQ(tokens.peek_text(), "");
}

TEST(Tokenize, TextsStayValidWhenTheStreamMoves) {
    std::vector<TokenStream> streams;
    streams.push_back(tokenize("short"));
    // The views point into a text that the copy co-owns, so destroying the original stream leaves
    // them valid. A text this short usually sits inside the string object itself, where views
    // would dangle if each stream held its own string by value.
    TokenStream copy = streams[0];
    streams.clear();
    EXPECT_EQ(copy.texts[1], "short");
}

TEST(StripStartBlock, Table) {
    struct Case {
        std::string text, stripped;
    };
    // Brackets are counted: in the second row the one before y raises the depth to 2, so the block
    // ends at the bracket after z, and the spaces on both sides of it remain. A second block is
    // kept, and a block that is never closed takes the rest of the text with it.
    const std::vector<Case> cases = {
        {"fn f [ ]", "fn f [ ]"},
        {"a start [ x [ y ] z ] b", "a  b"},
        {"start [ ] start [ ]", " start [ ]"},
        {"a start [ [ ]", "a "},
        {"start  [ ]", "start  [ ]"},       // exactly one space
        {"\"start [\" ] tail", "\" tail"},  // raw search, literals not skipped
    };
    for (const auto& c : cases) EXPECT_EQ(strip_start_block(c.text), c.stripped) << c.text;
}

// A scratch folder that is also the current folder for the test's duration, so that `use`
// names without a slash resolve inside it.
class UseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("kelpa_lexer_" + std::to_string(std::random_device{}()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // The current folder belongs to the whole process, so it is put back for the next test.
        // This comes before the removal because Windows refuses to delete a folder that is some
        // process's current one.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        // Binary mode keeps CR and LF bytes as given on every platform. The temporary stream
        // closes at the end of the statement, so the bytes are in the file before load_source
        // opens it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    Source load(const std::string& main, const std::string& text) {
        write(main, text);
        Source source;
        auto error = load_source(main, source);
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded and the test goes on with whatever `source` holds.
        EXPECT_FALSE(error) << (error ? error->path : "");
        return source;
    }
    // The label of the first token with this text.
    static std::string label_of(const Source& source, std::string_view token) {
        // Tokenizing the combined text gives byte positions in that text, which is what
        // position_label expects.
        TokenStream tokens = tokenize(source.text);
        for (std::size_t i = 1; i < tokens.count; ++i) {
            if (tokens.texts[i] == token) return source.position_label(tokens.positions[i]);
        }
        // This text equals no real label, so the caller's comparison fails and names the missing
        // token.
        return "(no token " + std::string(token) + ")";
    }

    std::filesystem::path old_, dir_;
};

TEST_F(UseTest, ExpandsEachFileOnceAndDropsTheDirective) {
    write("a.kp", "A1 use \"b.kp\": A2\n");
    write("b.kp", "B use \"a.kp\": use \"main.kp\":\n");
    Source source = load("main.kp", "M1 use \"a.kp\": M2 use \"a.kp\": M3");
    // A name counts as included while its file is still being expanded, which ends the cycle from
    // a.kp to b.kp and back. Both directives of b.kp vanish and leave only the spaces around them,
    // "B  \n". Every inserted file is followed by one added line feed, hence the doubled ones
    // after B and A2.
    EXPECT_EQ(source.text, "M1 A1 B  \n\n A2\n\n M2  M3");
}

TEST_F(UseTest, DirectivesInLiteralsAndCommentsStayText) {
    write("a.kp", "A");
    // The escaped quotes do not end the literal, so the directive inside it stays hidden; the one
    // in the comment is hidden up to the line feed. Only the third is replaced.
    Source source = load("main.kp", "\"use \\\"a.kp\\\": x\" // use \"a.kp\":\nxuse \"a.kp\": y");
    // The tail of "xuse" still counts: a directive needs no word boundary.
    EXPECT_EQ(source.text, "\"use \\\"a.kp\\\": x\" // use \"a.kp\":\nxA\n y");
}

TEST_F(UseTest, MissingColonDropsTheRest) {
    write("a.kp", "A");
    EXPECT_EQ(load("main.kp", "x use \"a.kp\" y z").text, "x A\n");
    // Here the closing quote is missing as well: the name runs to the end of the text and its file
    // is still inserted.
    EXPECT_EQ(load("main2.kp", "x use \"a.kp").text, "x A\n");
}

TEST_F(UseTest, UsedFilesLoseTheirStartBlock) {
    write("lib.kp", "fn f [ ]\nstart [ loop [ kplog(1) ] ]\nrec R [ int a ]\n");
    // The line feeds on both sides of the removed block stay, which leaves an empty line. After
    // the rec line come three: the one of lib.kp, the one added after an inserted file and the one
    // behind the directive. The main file keeps its own start block.
    EXPECT_EQ(load("main.kp", "use \"lib.kp\":\nstart [ ]").text,
              "fn f [ ]\n\nrec R [ int a ]\n\n\nstart [ ]");
}

// Every style of line end ends a `//` comment and counts a line, in the main file and in a
// used one; a CR that belongs to CR LF stays.
TEST_F(UseTest, EveryLineEndStyleEndsALine) {
    struct Case {
        std::string end, kept;
    };
    for (const Case& c : {Case{"\n", "\n"}, Case{"\r\n", "\r\n"}, Case{"\r", "\n"}}) {
        // PrintToString escapes the control characters, so a failure shows which line end was in
        // use.
        SCOPED_TRACE(::testing::PrintToString(c.end));
        write("lib.kp", "// lib" + c.end + "L1" + c.end + "L2");
        Source source = load("main.kp", "\xEF\xBB\xBF// head" + c.end + "use \"lib.kp\":" +
                                            c.end + "x" + c.end + "y" + c.end);
        // The line feed after L2 is added by the expansion and is therefore a plain one in every
        // style; the line end next to it comes from the directive's line. A lone CR is turned into
        // a line feed.
        EXPECT_EQ(source.text, "// head" + c.kept + "// lib" + c.kept + "L1" + c.kept + "L2\n" +
                                   c.kept + "x" + c.kept + "y" + c.kept);
        EXPECT_EQ(label_of(source, "L2"), "lib.kp:3");
        EXPECT_EQ(label_of(source, "y"), "line 4");
    }
}

TEST_F(UseTest, MissingFilesAreErrors) {
    Source source;
    EXPECT_EQ(load_source("nope.kp", source)->path, "nope.kp");
    // A name with a slash that opens nowhere resolves to itself, so the error carries the name as
    // written and not a path in the tool's folder.
    write("main.kp", "use \"sub/gone.kp\":");
    EXPECT_EQ(load_source("main.kp", source)->path, "sub/gone.kp");
}

TEST_F(UseTest, ResolvesBesideTheToolOnlyForPlainNames) {
    write("here.kp", "");
    write("sub/x.kp", "");
    EXPECT_EQ(resolve_use_path("here.kp"), "here.kp");
    EXPECT_EQ(resolve_use_path("sub/x.kp"), "sub/x.kp");
    // No such file exists, but a backslash counts as a separator on every platform, so the name
    // comes back unchanged.
    EXPECT_EQ(resolve_use_path("sub\\y.kp"), "sub\\y.kp");
    EXPECT_EQ(resolve_use_path("std.kp"), platform::executable_dir() + "/std.kp");
    EXPECT_EQ(resolve_use_path("sub"), platform::executable_dir() + "/sub");  // a folder
}

// A program run from another folder finds the files it uses beside it; the current folder
// still comes first, and the tool's folder last.
TEST_F(UseTest, ResolvesBesideTheMainFileAfterTheCurrentFolder) {
    write("app/lib.kp", "A");
    write("app/sub/deep.kp", "D");
    write("app/here.kp", "APP");
    write("here.kp", "CWD");
    EXPECT_EQ(resolve_use_path("lib.kp", "app"), "app/lib.kp");
    EXPECT_EQ(resolve_use_path("sub/deep.kp", "app"), "app/sub/deep.kp");
    EXPECT_EQ(resolve_use_path("here.kp", "app"), "here.kp");
    EXPECT_EQ(resolve_use_path("std.kp", "app"), platform::executable_dir() + "/std.kp");
    EXPECT_EQ(resolve_use_path("sub/none.kp", "app"), "sub/none.kp");
    // Each file's contents tell which one was picked: the first two come from app, the main file's
    // folder, and here.kp from the current folder although app has one too.
    EXPECT_EQ(load("app/main.kp", "use \"lib.kp\": use \"sub/deep.kp\": use \"here.kp\":").text,
              "A\n D\n CWD\n");
}

TEST_F(UseTest, LabelsLinesOfEachFile) {
    std::string lib;
    for (int i = 1; i <= 10; ++i) lib.append("L").append(std::to_string(i)).append("\n");
    write("lib.kp", lib);
    Source source = load("main.kp", "m1\nm2\nuse \"lib.kp\":\nm4\nm5\n");
    EXPECT_EQ(label_of(source, "m5"), "line 5");
    EXPECT_EQ(label_of(source, "m2"), "line 2");
    EXPECT_EQ(label_of(source, "L7"), "lib.kp:7");
    EXPECT_EQ(label_of(source, "L1"), "lib.kp:1");
    EXPECT_EQ(source.file_of_position(source.text.find("L7")), "lib.kp");
    EXPECT_EQ(source.file_of_position(source.text.find("m4")), "main.kp");
}

TEST_F(UseTest, LabelsUnterminatedLastLines) {
    // A used file without a final line feed: its last line keeps its own number.
    write("lib.kp", "L1\nL2");
    // Nested: the inner file's last line too.
    write("in.kp", "I1\nI2\nI3");
    write("mid.kp", "D1\nuse \"in.kp\":\nD3");
    Source source = load("main.kp", "m1\nuse \"lib.kp\":\nuse \"mid.kp\":\nm4");
    EXPECT_EQ(label_of(source, "L2"), "lib.kp:2");
    EXPECT_EQ(label_of(source, "I3"), "in.kp:3");
    EXPECT_EQ(label_of(source, "D3"), "mid.kp:3");
    EXPECT_EQ(label_of(source, "D1"), "mid.kp:1");
    // The main file's unterminated last line, after used lines: its own number.
    EXPECT_EQ(label_of(source, "m4"), "line 4");
    EXPECT_EQ(source.file_of_position(source.text.find("m4")), "main.kp");
}

TEST_F(UseTest, LabelsWithoutUses) {
    Source source = load("main.kp", "a\n\nb");
    EXPECT_EQ(label_of(source, "a"), "line 1");
    EXPECT_EQ(label_of(source, "b"), "line 3");
    EXPECT_EQ(source.line_of(0), 1);
    // Byte 2 is the second line feed. Only the one at byte 1 lies before it, so a line feed
    // belongs to the line it ends.
    EXPECT_EQ(source.line_of(2), 2);
    EXPECT_EQ(source.line_of(3), 3);
    EXPECT_EQ(source.line_of(1000), 3);
    EXPECT_EQ(source.position_label(1000), "line 3");
}

TEST_F(UseTest, ByteOrderMarksAtFileStartsAreDropped) {
    // Main and used files saved with a byte-order mark read as if saved without one; a mark
    // anywhere else is ordinary text.
    write("lib.kp", "\xEF\xBB\xBFL1\nL2\n");
    Source source = load("main.kp", "\xEF\xBB\xBFm1\nuse \"lib.kp\":\nm3 \"\xEF\xBB\xBF\"");
    // The mark of lib.kp would otherwise land in the middle of the combined text, where its three
    // bytes would be read as symbols before L1.
    EXPECT_EQ(source.text, "m1\nL1\nL2\n\n\nm3 \"\xEF\xBB\xBF\"");
    EXPECT_EQ(label_of(source, "m1"), "line 1");
    EXPECT_EQ(label_of(source, "L2"), "lib.kp:2");
    EXPECT_EQ(label_of(source, "m3"), "line 3");
}

TEST_F(UseTest, UsedFileNamedLikeTheMainFileIsIgnored) {
    Source source = load("main.kp", "a use \"main.kp\": b");
    // The main file counts as included from the start, so the directive goes without a line feed
    // being added, and the name is not listed twice.
    EXPECT_EQ(source.text, "a  b");
    EXPECT_EQ(source.line_map.file_names, (std::vector<std::string>{"main.kp"}));
}

TEST_F(UseTest, RunsTwiceInOneProcess) {
    write("a.kp", "A");
    Source first = load("main.kp", "use \"a.kp\": x");
    Source second = load("main.kp", "use \"a.kp\": x");
    EXPECT_EQ(first.text, second.text);
    // The set of included names must start afresh in each run; if it outlived the first, a.kp
    // would be skipped here and only " x" would remain.
    EXPECT_EQ(second.text, "A\n x");
}

}  // namespace
}  // namespace kelpa::lexer
