// Windows only: what a host built with Microsoft's compiler needs beyond aliases of the GNU
// members (cmake/msvc-exports.cmake lists them).
//
// Microsoft's ABI has a constructor return `this` in RAX and callers may use it; the GNU
// constructor returns nothing. The Microsoft name of the constructor is an alias of this
// function, which builds the object the GNU way and returns it.
#include <new>

#include "kivo_main.h"

extern "C" kivo_main* qx_msvc_construct_kivo_main(kivo_main* aThis) {
    return new (aThis) kivo_main();
}
