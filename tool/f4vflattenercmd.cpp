#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <boost/program_options.hpp>

#include "core/NBAssert.h"
#include "core/NBMBString.h"
#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/unfraglogger.h"
#include "files/TemporaryRegistry.h"

namespace po = boost::program_options;

namespace {

std::string const kToolName = "Unfragger";
std::string const kVersion = "version 1.0.1.535963";
std::string const kToolDesc =
    "Utility to flatten fragmented f4v/mp4 media files to a non-fragmented f4v/mp4 file.";

void printBanner() {
    std::cout << "\n" << kToolName << " " << kVersion << " - " << kToolDesc << "\n" << "\n";
}

void printUsage() {
    printBanner();
    std::cout << "Example Usage:\n\n"
              << "    unfrag -s -i abc123.f4v -o xyz789.f4v \n\n"
              << "    Creates xyz789.f4v which is a flattened version of abc123.f4v which\n"
              << "is a file that has fragments in it and if this file requires splitting\n"
              << "then this tool will do it\n\n";
}

// Exit status after a command line the tool cannot run: a script that
// mistypes an option must not take the run for a success.
const int kCommandLineError = 2;

enum class CommandLine { Run, Answered, Refused };

// Parses the command line into the job. Answered when help, usage or version
// was printed; Refused when the parser refused the command line.
CommandLine processCmdLineArgs(int argc, char** argv, orx::mp4::F4VFlattenJob& job) {
    char const* const program = argc > 0 && argv[0] ? argv[0] : "unfrag";
    po::options_description options("Available Options:");
    po::variables_map values;
    try {
        options.add_options()
            ("help,h", "show help message")
            ("usage,u", "display example usage")
            ("version,V", "print version string")
            ("verbose,v", po::bool_switch(&job.m_verbose)->default_value(false), "turn on verbose output")
            ("input,i", po::value<std::string>()->default_value(""), "name of file to be flattened")
            ("output,o", po::value<std::string>()->default_value(""), "name of flattened output file")
            ("split,s", po::bool_switch(&job.m_split)->default_value(false), "to split the file or not")
            ("force,f", po::bool_switch(&job.m_force)->default_value(false),
             "to overwrite the existing file or not")
            ("correct,c", po::bool_switch(&job.m_correct)->default_value(false), "to correct the file or not");
        // No positional argument is declared, so a stray word (a forgotten
        // -o, say) is refused instead of silently dropped.
        po::positional_options_description const noPositional;
        po::store(po::command_line_parser(argc, argv).options(options).positional(noPositional).run(), values);
        po::notify(values);
    } catch (std::exception const& e) {
        std::cout << program << ":  " << e.what() << "\n"
                  << "Try '" << program << " --help' for more information.\n";
        return CommandLine::Refused;
    } catch (...) {
        std::cerr << "Exception of unknown type!\n";
        return CommandLine::Refused;
    }

    if (values.count("help") || argc <= 1) {
        printBanner();
        std::cout << options << "\n";
        return CommandLine::Answered;
    }
    if (values.count("version")) {
        printBanner();
        return CommandLine::Answered;
    }
    if (values.count("usage")) {
        printUsage();
        return CommandLine::Answered;
    }
    // File names are the user's bytes, whatever the locale: decoded without
    // loss, they reach the system unchanged.
    std::string const& input = values["input"].as<std::string>();
    std::string const& output = values["output"].as<std::string>();
    job.m_inputFileName = NBSystemPath::toNBString(input.c_str(), input.size());
    job.m_outputFileName = NBSystemPath::toNBString(output.c_str(), output.size());
    return CommandLine::Run;
}

// The status line stays as scripts know it; why the run failed, when the
// system or the refusal said, follows on a line of its own.
void printFailure(char const* kind, NBString const& reason, std::string const& cause) {
    std::cout << kind << reason.toMultiByte().c_str() << std::endl;
    if (!cause.empty()) std::cout << cause << std::endl;
}

int runConversion(orx::mp4::F4VFlattenJob const& job) {
    orx::mp4::F4VFlattener flattener;
    std::cout << "The conversion process starts... \n";
    try {
        // The line is printed once the outputs are in place (the job's
        // m_outputsInPlace), also by a run that a signal ends then.
        flattener.convertFile(job);
        return 0;
    } catch (orx::streams::StreamParseError const& e) {
        printFailure("Parsing Exception:\t", e.getReason(), e.getCause());
        return e.getErrNum();
    } catch (orx::mp4::F4VRecordingError const& e) {
        printFailure("Recording Exception:\t", e.getReason(), e.getCause());
        return e.getErrorCode();
    } catch (...) {
        std::cout << " Unknown exception occured ...\n";
        return -1;
    }
}

// A run holds every output it wrote open until all of them are in place, so
// that a failure takes back exactly its own files: a split into many chunks
// needs more descriptors than the usual soft limit allows.
void raiseOpenFileLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// The media timestamp reports its misuse through this hook.
void onFAssert(char* file, int line) {
    orx::util::assertFailed(file, line);
}

int main(int argc, char** argv) {
    // Each line reaches the console when it is printed, also where the
    // console is a file or a pipe (a cron job's log): a run that a signal
    // ends then leaves the lines it printed, which a full buffer would lose.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    orx::mp4::F4VFlattenJob job;
    // Samples are copied, never decoded: any H.264 profile and any AAC object
    // type flattens as well as the common ones. Refusing them would drop the
    // whole track from the output while the run still reports success.
    job.m_acceptOtherAVCProfiles = true;
    job.m_acceptOtherAACObjectTypes = true;
    switch (processCmdLineArgs(argc, argv, job)) {
    case CommandLine::Answered:
        return 0;
    case CommandLine::Refused:
        return kCommandLineError;
    case CommandLine::Run:
        break;
    }

    auto logger = std::make_shared<UNFRAGLogger>();
    job.m_logger = logger;

    correctDestinationFileName(job);
    if (!checkCmdLineArgs(job, logger)) return kCommandLineError;
    fillSmilFileName(job);
    // Said while the moves still hold a signal back: a run that a signal
    // ends once its outputs are in place says that they are.
    job.m_outputsInPlace = [] { std::cout << "The conversion process completes successfully... \n" << std::flush; };

    // A file-size limit then fails the write (EFBIG), which ends the run
    // like a full disk, instead of killing it with a partial file left.
    ::signal(SIGXFSZ, SIG_IGN);
    // A console that went away (a reader such as head that stopped early)
    // must not end the run halfway with its temporary files left: the write
    // fails instead (EPIPE), and what the console can no longer show is lost.
    ::signal(SIGPIPE, SIG_IGN);
    orx::util::TemporaryRegistry::removeTemporariesOnSignals();
    raiseOpenFileLimit();
    int const result = runConversion(job);
    std::cout.flush();
    return result;
}
