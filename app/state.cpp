/*
 * Defines the shared graphics globals, all zero until Initialize fills them.
 */
#include "app/noctavel.h"

namespace noctavel {

int16_t GraphDriver = 0;
int16_t GraphMode = 0;
int16_t MaxX = 0;
int16_t MaxY = 0;
int16_t MaxColors = 0;
int16_t ErrorCode = 0;
palettetype palette = {};

}  // namespace noctavel
