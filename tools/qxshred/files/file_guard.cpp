/*
 * Holds what does not depend on the platform: refusal text and destructor.
 */
#include "file_guard.h"

namespace qxshred {

const char* const FileGuard::kChanged =
    "changed after it was checked (another file has its name now)";

FileGuard::~FileGuard() { disarm(); }

}  // namespace qxshred
