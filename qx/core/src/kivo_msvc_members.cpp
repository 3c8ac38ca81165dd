// Names every member of the exported interface once, each from a function of its own, so that
// the Microsoft-mode clang and the GNU compiler that builds the DLL both emit their own name of
// it as an import of that function (cmake/msvc-exports.cmake pairs them by function). Compiled
// only, never linked. A member added to kivo_main.h that a host can call belongs here.
#include "kivo_main.h"

// Constructs without <new>, which a freestanding compile does not have.
struct qx_place {};
inline void* operator new(decltype(sizeof 0), void* aWhere, qx_place) noexcept { return aWhere; }

#define QX_USE(name, ...)                                                   \
    extern "C" void qx_use_##name(kivo_main* aMain, kivo_toString* aText) { \
        (void)aMain;                                                        \
        (void)aText;                                                        \
        __VA_ARGS__;                                                        \
    }

QX_USE(constructor, new (aMain, qx_place{}) kivo_main)
QX_USE(destructor, aMain->~kivo_main())
QX_USE(copy_assignment, *aMain = *aMain)
QX_USE(get_unique_instance, kivo_main::getUniqueInstance())
QX_USE(delete_unique_instance, kivo_main::deleteUniqueInstance())
QX_USE(is_instanciated, kivo_main::isInstanciated())
QX_USE(start, aMain->start())
QX_USE(stop, aMain->stop())
QX_USE(shred_file, aMain->shredFile(nullptr, 0, QXPASS_FIRST))
QX_USE(text_copy_assignment, *aText = *aText)
QX_USE(text_move_assignment, *aText = static_cast<kivo_toString&&>(*aText))
QX_USE(text_of_result, kivo_toString::enumToString(KIVO_RESULT_OK))
QX_USE(text_of_bool, kivo_toString::enumToString(true))
