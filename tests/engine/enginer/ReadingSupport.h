#pragma once
// Runs the first pass of the flattener over a crafted input and keeps what
// it read, the status it stopped with and the warnings it printed.

#include <memory>
#include <string>
#include <vector>

#include "engine/ILogger.h"
#include "engine/f4vflattener.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace enginer {

class CapturingLogger : public ILogger {
public:
    void logMessage(char const* text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
};

struct Reading {
    std::unique_ptr<orx::mp4::F4VFlattener> flattener = std::make_unique<orx::mp4::F4VFlattener>();
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    int status = 0;  // parse status, or recording status, that stopped the pass; 0 when none

    orx::mp4::MovieBox& movie() { return *flattener->m_outputFiles.at(0)->m_model->m_movieBox; }
    orx::mp4::F4VFile& model() { return *flattener->m_outputFiles.at(0)->m_model; }
    std::shared_ptr<orx::mp4::TrackBox> track(uint32_t id);
    bool warned(const std::string& text) const;
    size_t warningCount() const;
};

Reading readPassOne(const testsupport::Bytes& file, const std::string& name);
Reading readPassOne(const testsupport::FragmentedFileBuilder& builder, const std::string& name);

// A minimal valid movie: one video track with one fragment of samples.
testsupport::FragmentedFileBuilder videoMovie();

}  // namespace enginer
