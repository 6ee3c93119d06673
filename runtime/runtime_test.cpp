// The runtime's files join into one routine block: every block named once, in the fixed order.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kelpa::runtime {
namespace {

TEST(RuntimeBlocks, EveryOrderedBlockExistsOnceAndEveryBlockIsNamedOnce) {
    std::map<std::string, int> count;
    for (const Block& block : runtime_blocks()) ++count[block.name];
    for (const auto& [name, n] : count) EXPECT_EQ(n, 1) << name;
    // Indexing the map gives 0 for a name no block has, so a table entry without its block fails
    // here; the loop above catches duplicates.
    for (std::string_view name : block_order()) EXPECT_EQ(count[std::string(name)], 1) << name;
}

TEST(RuntimeBlocks, EachBlockDefinesTheRoutineItNames) {
    for (const Block& block : runtime_blocks()) {
        if (!block.name.starts_with("kp_")) continue;
        // The label must start a line. The leading line feed keeps the opening comment ";
        // kp_name:" from matching in its place.
        EXPECT_NE(block.text.find("\n" + block.name + ":"), std::string_view::npos)
            << block.name << " in " << block.file;
    }
}

// What stands before a file's first block is never written out, so it may only be comments.
TEST(RuntimeBlocks, FilesOpenWithCommentsOnly) {
    for (const SourceFile& file : runtime_files()) {
        // Stays at the file's start unless a block is found, which the assertion on the two data
        // pointers then detects.
        std::string_view first_block = file.text;
        for (const Block& block : runtime_blocks()) {
            if (block.file == file.name) {
                first_block = block.text;
                break;
            }
        }
        ASSERT_NE(first_block.data(), file.text.data()) << file.name << " holds no block";
        // Subtracting the pointers works because a block's text is a view into the same embedded
        // text as its file's.
        std::string_view preamble(file.text.data(), first_block.data() - file.text.data());
        std::size_t at = 0;
        while (at < preamble.size()) {
            std::size_t end = preamble.find('\n', at);
            // On a last line without a line feed `end` is npos, and substr cuts the oversized
            // length to what is left.
            std::string_view line = preamble.substr(at, end - at);
            EXPECT_TRUE(line.empty() || line.starts_with(";")) << file.name << ": " << line;
            at = end == std::string_view::npos ? preamble.size() : end + 1;
        }
    }
}

TEST(RuntimeBlocks, TheRoutineBlockIsTheBlocksInOrder) {
    std::string_view joined = routines_source();
    std::size_t at = 0;
    for (std::string_view name : block_order()) {
        for (const Block& block : runtime_blocks()) {
            if (block.name != name) continue;
            // Each block must be found exactly where the one before it ended, so stray text
            // between two blocks fails as well as a wrong order.
            std::size_t found = joined.find(block.text, at);
            ASSERT_EQ(found, at) << name;
            at = found + block.text.size();
            // Counts the line feed that the join adds after a block lacking one.
            if (!block.text.ends_with('\n')) ++at;
        }
    }
}

}  // namespace
}  // namespace kelpa::runtime
