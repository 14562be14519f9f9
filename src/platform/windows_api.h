// <windows.h> as every Windows source here takes it: without the rarely used
// parts of the API and without the min and max macros, which would rewrite
// std::min and std::max in any file that includes it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
