// Result texts and the exported kivo_toString.
#include "kivo_main.h"
#include "kivo_trace.h"

namespace {
// Turns results and truth values into fixed texts for trace lines and for hosts. The texts are
// static arrays, so a returned pointer stays valid while the module is loaded and must not be
// freed.
const char kTextOk[] = "KIVO_RESULT_OK";
const char kTextError[] = "KIVO_RESULT_ERROR";
const char kTextReserved[] = "KIVO_RESULT_RESERVED";
const char kTextTrue[] = "true";
const char kTextFalse[] = "false";
}  // namespace

// The class carries nothing, so assigning changes nothing.
kivo_toString& kivo_toString::operator=(const kivo_toString&) { return *this; }
// NOLINTNEXTLINE(performance-noexcept-move-constructor): declared so in the interface
kivo_toString& kivo_toString::operator=(kivo_toString&&) { return *this; }

const char* kivo_toString::enumToString(kivo_result aResult) {
    // There is no default label: a value outside the three cases drops out of the switch to the
    // severe report below.
    switch (aResult) {
        case KIVO_RESULT_OK:
            return kTextOk;
        case KIVO_RESULT_ERROR:
            return kTextError;
        case KIVO_RESULT_RESERVED:
            return kTextReserved;
    }
    KIVO_SEVERE_RAW(
        "kivo_toString::enumToString", kivo_trace::kSeverityRange, kivo_trace::kCodeOther,
        "KIVO_ROSE_CLASSOP Unknown kivo_result type value (%d).", static_cast<int>(aResult));
    // An unknown value has no text, so a caller must be ready for null before it prints or copies
    // the result.
    return nullptr;
}

// Never returns null, so passExptected can give the result straight to a %s conversion.
const char* kivo_toString::enumToString(bool aValue) { return aValue ? kTextTrue : kTextFalse; }
