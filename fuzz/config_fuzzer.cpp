// Configuration files read, written back and read again: a tree the writer
// takes comes back from its own output as the same tree (tags, attributes as
// written, texts and their CDATA form, comments); the writer refuses the rest.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "config/NBConfig.h"
#include "config/NBConfigBuffer.h"
#include "config/NBConfigNode.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Writes the node and then each of its children, one line per node and parents before children, so
// that two trees describe alike when they hold the same names, attributes as written, texts, their
// CDATA form and comments. Brackets mark where each raw value starts and ends.
void describe(NBConfigNode const& node, NBString& out) {
    for (NBString const& comment : node.getOpeningComments()) {
        out += L"<!--" + comment + L"-->";
    }
    out += L"<" + node.getName();
    for (NBConfigNode::AttrMap::value_type const& attr : node.getAttributes()) {
        out += L" " + attr.first + L"=[" + attr.second.getRawData() + L"]";
    }
    out += L">";
    if (node.isLeaf()) {
        out += (node.isCDATA() ? L"cdata[" : L"text[") + node.getRawData() + L"]";
    }
    for (NBString const& comment : node.getClosingComments()) {
        out += L"<!--" + comment + L"-->";
    }
    out += L"\n";
    for (NBConfigNode const* child : node.getChildren()) {
        describe(*child, out);
    }
}

NBString described(NBConfigNodePtr const& root) {
    NBString out;
    describe(*root, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const& dir = fuzzcheck::workDir();
    std::string const path = dir + "/in.xml";
    fuzzcheck::writeFile(path, data, size);
    NBConfigNodePtr const root = NBConfig::processFile(NBString(path.c_str()));
    if (!root) {
        return 0;
    }
    // The result is dropped; the call is made only to run it over the parsed tree.
    root->toString();
    NBConfigBuffer written;
    bool taken = false;
    // A length_error leaves taken false, so it counts as a refusal, just as a false return does,
    // and the input ends unchecked.
    try {
        taken = root->writeToFile(&written, 0);
    } catch (std::length_error const&) {
    }
    if (!taken) {
        return 0;
    }
    std::string const again = dir + "/again.xml";
    fuzzcheck::writeFile(again, reinterpret_cast<uint8_t const*>(written.buffer()),
                         static_cast<size_t>(written.length()));
    // Whatever the writer took must parse again and describe the same as the first tree.
    NBConfigNodePtr const reread = NBConfig::processFile(NBString(again.c_str()));
    FUZZ_CHECK(reread);
    FUZZ_CHECK(described(reread) == described(root));
    return 0;
}
