#pragma once

namespace orx {
namespace mp4 {

// H.264 frame types, numbered as the slice types they come from.
enum enumFrameType {
    eFrameTypeIDR = 0,
    eFrameTypeP = 1,
    eFrameTypeB = 2,
    eFrameTypeI = 3,
    eFrameTypeSP = 4,
    eFrameTypeSI = 5,
    eFrameTypeUnknown = 6,
};

}  // namespace mp4
}  // namespace orx
