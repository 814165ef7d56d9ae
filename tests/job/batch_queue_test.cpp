// The files of a batch while it runs: what the user may change, and what
// the batch takes.

#include "job/batch_queue.h"

#include <gtest/gtest.h>

namespace {

// Follows the order of files(), which lists taken files along with the waiting ones, so a
// comparison covers the whole queue.
std::vector<FileId> ids(const BatchQueue& queue) {
    std::vector<FileId> order;
    for (const QueuedFile& file : queue.files())
        order.push_back(file.id);
    return order;
}

TEST(BatchQueue, TakesWaitingFilesInOrderAndKeepsTheTakenFirst) {
    BatchQueue queue({"a", "b", "c"});
    ASSERT_EQ(queue.next_waiting(), (QueuedFile{0, "a"}));
    EXPECT_TRUE(queue.take(0));
    EXPECT_FALSE(queue.take(0)) << "taken twice";
    EXPECT_EQ(queue.add({"d"}), std::vector<FileId>{3});
    // The second argument is the file to land in front of: 2 goes before 1, so 0,1,2,3 becomes
    // 0,2,1,3 and 2 is the next one waiting.
    EXPECT_TRUE(queue.move(2, 1));
    EXPECT_EQ(ids(queue), (std::vector<FileId>{0, 2, 1, 3}));
    EXPECT_EQ(queue.next_waiting(), (QueuedFile{2, "c"}));
    EXPECT_EQ(queue.size(), 4u);
}

struct EditCase {
    const char* name;
    std::function<bool(BatchQueue&)> edit;
    // Expected both as the result of the edit and as whether the listener is told.
    bool done;
    std::vector<FileId> order;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class Edits : public ::testing::TestWithParam<EditCase> {};

// A queue of four files of which the first has been taken.
TEST_P(Edits, ChangeOnlyWaitingFiles) {
    BatchQueue queue({"a", "b", "c", "d"});
    ASSERT_TRUE(queue.take(0));
    int told = 0;
    // Registered after the take, so that the count covers the edit alone.
    queue.on_change([&told] { ++told; });
    EXPECT_EQ(GetParam().edit(queue), GetParam().done);
    EXPECT_EQ(ids(queue), GetParam().order);
    // A refused edit must stay silent, and a successful one tells exactly once, even when it adds
    // two files.
    EXPECT_EQ(told, GetParam().done ? 1 : 0);
}

// A move to std::nullopt goes to the end: 1 moved there turns 0,1,2,3 into 0,2,3,1.
INSTANTIATE_TEST_SUITE_P(
    Queue, Edits,
    ::testing::Values(
        EditCase{"RemoveWaiting", [](BatchQueue& q) { return q.remove(2); }, true, {0, 1, 3}},
        EditCase{"RemoveTaken", [](BatchQueue& q) { return q.remove(0); }, false, {0, 1, 2, 3}},
        EditCase{"RemoveUnknown", [](BatchQueue& q) { return q.remove(9); }, false, {0, 1, 2, 3}},
        EditCase{"MoveToTheEnd",
                 [](BatchQueue& q) { return q.move(1, std::nullopt); },
                 true,
                 {0, 2, 3, 1}},
        EditCase{
            "MoveBeforeAnother", [](BatchQueue& q) { return q.move(3, 1); }, true, {0, 3, 1, 2}},
        EditCase{
            "MoveBeforeItself", [](BatchQueue& q) { return q.move(2, 2); }, false, {0, 1, 2, 3}},
        EditCase{
            "MoveBeforeTheTaken", [](BatchQueue& q) { return q.move(2, 0); }, false, {0, 1, 2, 3}},
        EditCase{"MoveTheTaken",
                 [](BatchQueue& q) { return q.move(0, std::nullopt); },
                 false,
                 {0, 1, 2, 3}},
        EditCase{"AddAfterTheWaiting",
                 [](BatchQueue& q) {
                     return q.add({"e", "f"}) == std::vector<FileId>{4, 5};
                 },
                 true,
                 {0, 1, 2, 3, 4, 5}},
        EditCase{"NothingOnceClosed",
                 [](BatchQueue& q) {
                     // Closing must not tell the listener either, since this case expects a count
                     // of 0.
                     q.close();
                     // Adding the results up, unlike ||, runs all three edits even if one
                     // succeeds. Refused, they give 0 + 0 + 0, so the comparison is false.
                     return q.add({"e"}).size() + q.remove(1) + q.move(2, std::nullopt) > 0;
                 },
                 false,
                 {0, 1, 2, 3}}),
    [](const auto& p) { return std::string(p.param.name); });

// A number is never given twice, also after a removal.
TEST(BatchQueue, NumbersAreNeverReused) {
    BatchQueue queue({"a", "b"});
    // Removes the highest number given so far: numbering by the queue's size or its highest
    // remaining number would hand out 1 again.
    ASSERT_TRUE(queue.remove(1));
    EXPECT_EQ(queue.add({"c"}), std::vector<FileId>{2});
}

} // namespace
