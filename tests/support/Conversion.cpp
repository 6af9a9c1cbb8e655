#include "tests/support/Conversion.h"

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"

namespace testsupport {

ConversionResult runConversion(orx::mp4::F4VFlattenJob const& job) {
    ConversionResult result;
    try {
        orx::mp4::F4VFlattener flattener;
        flattener.convertFile(job);
    } catch (orx::streams::StreamParseError const& e) {
        result.status = e.getErrNum();
        result.reason = e.getReason().toMultiByte().c_str();
    } catch (orx::mp4::F4VRecordingError const& e) {
        result.status = e.getErrorCode();
        result.reason = e.getReason().toMultiByte().c_str();
    }
    return result;
}

}  // namespace testsupport
