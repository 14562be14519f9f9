#include "standalone.h"

namespace zorvi {

const char* standaloneDesignPath = nullptr;

}  // namespace zorvi
