#include "platform/pixel_batch.h"

namespace platform {

PixelBatch g_pixel_batch;

}  // namespace platform
