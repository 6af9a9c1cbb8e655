/*
 * Checks that NBList's size count tracks its contents through push, pop, clear, splice and copy,
 * and that NBQueue is first-in first-out. contents copies a list through its iterators into a
 * vector, so whole sequences can be compared. listOf builds a list with push_back.
 */
#include "core/NBList.h"
#include "core/NBQueue.h"
#include "core/NBString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

template <class T>
std::vector<T> contents(NBList<T> const& list) {
    return std::vector<T>(list.begin(), list.end());
}

NBList<int> listOf(std::initializer_list<int> values) {
    NBList<int> list;
    for (int value : values) {
        list.push_back(value);
    }
    return list;
}

}  // namespace

TEST(NBList, KeepsItsCountThroughEveryOperation) {
    NBList<int> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0);
    list.push_back(1);
    list.push_back(2);
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list.front(), 1);
    list.pop_front();
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.front(), 2);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0);
}

TEST(NBList, PopOnEmptyListChangesNothing) {
    NBList<int> list;
    // pop_front on an empty list does nothing and leaves the size at 0.
    list.pop_front();
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(list.empty());
}

TEST(NBList, SpliceMovesEveryElementAndBothCounts) {
    NBList<int> target = listOf({1, 2});
    NBList<int> source = listOf({7, 8, 9});
    // Inserting before the second element gives 1, then 7 8 9, then 2. Both counts move: target
    // gains three, and source ends at zero with begin equal to end.
    target.splice(++target.begin(), source);
    EXPECT_EQ(target.size(), 5);
    EXPECT_EQ(contents(target), (std::vector<int>{1, 7, 8, 9, 2}));
    EXPECT_EQ(source.size(), 0);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.begin(), source.end());

    // Splicing a list into itself leaves its size unchanged.
    target.splice(target.end(), target);
    EXPECT_EQ(target.size(), 5);
}

TEST(NBList, CopyKeepsTheCount) {
    NBList<NBString> names;
    names.push_back(NBString(L"a"));
    names.push_back(NBString(L"b"));
    // The copy is independent: popping the original leaves the copy with both elements and "a"
    // still in front.
    NBList<NBString> copy(names);
    names.pop_front();
    EXPECT_EQ(copy.size(), 2);
    EXPECT_EQ(names.size(), 1);
    EXPECT_STREQ(copy.front().c_str(), L"a");
}

TEST(NBQueue, IsFirstInFirstOut) {
    NBQueue<int> queue;
    queue.push(3);
    queue.push(4);
    queue.push(5);
    EXPECT_EQ(queue.size(), 3);
    EXPECT_EQ(queue.top(), 3);
    // top returns a writable reference to the front element, so the write shows through front.
    queue.top() = 30;
    EXPECT_EQ(queue.front(), 30);
    queue.pop();
    EXPECT_EQ(queue.top(), 4);
    queue.pop();
    queue.pop();
    EXPECT_TRUE(queue.empty());
    // pop on an empty queue leaves the size at 0.
    queue.pop();
    EXPECT_EQ(queue.size(), 0);
}
