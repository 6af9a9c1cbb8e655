/*
 * Tests the fixed-width integer writers and readers that orx::util::ISerialize and IDeserialize
 * build on writeBytes and readBytes. Bytes records each writeBytes call as its own block and
 * appends it to data; readBytes takes from data at cursor. The tests check big-endian order, a
 * single writeBytes call per writer, zeros for a read past the end, and that a width over eight is
 * reported without touching the stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/serializeutil.h"

namespace {

// Takes a plain function and argument, so the test passes a captureless lambda and the object it
// works on.
std::string stdoutOf(void (*action)(void*), void* arg) {
    testing::internal::CaptureStdout();
    action(arg);
    return testing::internal::GetCapturedStdout();
}

// Collects written blocks; reads back from a byte vector.
struct Bytes : orx::util::ISerialize, orx::util::IDeserialize {
    int writeBytes(unsigned char const* bytes, unsigned long count) override {
        blocks.push_back(std::vector<unsigned char>(bytes, bytes + count));
        data.insert(data.end(), bytes, bytes + count);
        return static_cast<int>(count);
    }
    void readBytes(unsigned char* bytes, unsigned long count) override {
        // Stops at the end of data without writing the rest of the caller's buffer. The readers'
        // results show those bytes as zero.
        for (unsigned long i = 0; i < count && cursor < data.size(); ++i) {
            bytes[i] = data[cursor++];
        }
    }
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> data;
    size_t cursor = 0;
};

TEST(Serialize, WritersAreBigEndianAtTheirWidth) {
    struct Case {
        int (*write)(Bytes&);
        std::vector<unsigned char> expected;
    };
    Case const cases[] = {
        {[](Bytes& b) { return b.writeU16(0x1234); }, {0x12, 0x34}},
        {[](Bytes& b) { return b.writeU8(0xAB); }, {0xAB}},
        {[](Bytes& b) { return b.writeU32(0x01020304u); }, {1, 2, 3, 4}},
        {[](Bytes& b) { return b.writeI32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {[](Bytes& b) { return b.writeU64(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {[](Bytes& b) { return b.writeI64(-1); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {[](Bytes& b) { return b.writeInt(3, 0xAABBCCDDul); }, {0xBB, 0xCC, 0xDD}},
        {[](Bytes& b) { return b.writeInt(0, 0xFFul); }, {}},
    };
    for (Case const& c : cases) {
        Bytes bytes;
        EXPECT_EQ(static_cast<int>(c.expected.size()), c.write(bytes));
        ASSERT_EQ(1u, bytes.blocks.size());
        EXPECT_EQ(c.expected, bytes.blocks[0]);
    }
}

TEST(Serialize, ReadersTakeBytesMostSignificantFirst) {
    Bytes bytes;
    bytes.data = {0x00, 0x00, 0x01, 0x02};
    // 0x00000102 read most significant first is 258.
    EXPECT_EQ(258u, bytes.readU32());

    Bytes all;
    all.writeU16(0xBEEF);
    all.writeI32(-5);
    all.writeU8(7);
    all.writeI64(-1234567890123ll);
    all.writeU64(0xFEDCBA9876543210ull);
    // Values are read back in the order written; each reader consumes exactly its width.
    EXPECT_EQ(0xBEEF, all.readU16());
    EXPECT_EQ(-5, all.readI32());
    EXPECT_EQ(7, all.readU8());
    EXPECT_EQ(-1234567890123ll, all.readI64());
    EXPECT_EQ(0xFEDCBA9876543210ull, all.readU64());
}

TEST(Serialize, ShortReadGivesZeroForMissingBytes) {
    Bytes bytes;
    bytes.data = {0x01};
    // The one byte present becomes the high byte and the missing low byte reads as zero: 0x0100.
    EXPECT_EQ(0x0100u, bytes.readU16());
}

TEST(Serialize, OversizedWidthIsReportedAndTouchesNothing) {
    Bytes bytes;
    bytes.data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::string const out = stdoutOf(
        [](void* arg) {
            Bytes& b = *static_cast<Bytes*>(arg);
            // Width 9 gives -1 from the writer and 0 from the reader. Neither touches blocks or
            // cursor.
            EXPECT_EQ(-1, b.writeInt(9, 1));
            EXPECT_EQ(0u, b.readInt(9));
        },
        &bytes);
    EXPECT_NE(std::string::npos, out.find("util/serializeutil line 83"));
    EXPECT_NE(std::string::npos, out.find("util/serializeutil line 131"));
    EXPECT_TRUE(bytes.blocks.empty());
    EXPECT_EQ(0u, bytes.cursor);
}

}  // namespace
