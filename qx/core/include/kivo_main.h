// qx.core: secure in-place shredding of files.
//
// A host drives the module through the singleton kivo_main:
//   kivo_main& m = kivo_main::getUniqueInstance();   // creates and initialises the module
//   m.start();                                        // decides autotest mode
//   m.shredFile(path, 35, QXPASS_FIRST);              // first pass now, file kept
//   m.shredFile(path, 35, QXPASS_REMAINING);          // the other passes, then the file is deleted
//   m.stop();
//   kivo_main::deleteUniqueInstance();
// Calls must be made one at a time: the module takes no lock. Breaking that rule with shredFile
// calls on several threads at once does not crash it: the details of a failure belong to the
// thread that met it, no text is ever used as a format, and no call needs much of a thread's
// stack. getUniqueInstance, start and deleteUniqueInstance must still overlap with no call.
#ifndef QX_CORE_KIVO_MAIN_H
#define QX_CORE_KIVO_MAIN_H

// QX_CORE_BUILD is defined while the library itself (or a test that links its objects) is built.
#if defined(_WIN32)
#if defined(QX_CORE_BUILD)
#define KIVO_EXPORT __declspec(dllexport)
#else
#define KIVO_EXPORT __declspec(dllimport)
#endif
#else
#define KIVO_EXPORT __attribute__((visibility("default")))
#endif

// Both enumerations are 32-bit ints, so that any value a host passes is a value of the type.

// Result of every operation of the module.
enum kivo_result : int {
    KIVO_RESULT_OK = 0,
    KIVO_RESULT_ERROR = 1,
    KIVO_RESULT_RESERVED = 2  // a shredding call that wrote no pass
};

// Phase of a shredding, the third argument of kivo_main::shredFile.
enum QXPassIndex : int {
    QXPASS_FIRST = 0,     // write the first pass of the plan, keep the file
    QXPASS_REMAINING = 1  // write every other pass of the plan, then delete the file
};

// Constant texts of results and bools, as trace lines show them. Carries no data.
class KIVO_EXPORT kivo_toString {
  public:
    kivo_toString() = default;
    kivo_toString& operator=(const kivo_toString& aOther);
    // NOLINTNEXTLINE(performance-noexcept-move-constructor): the interface as it was published
    kivo_toString& operator=(kivo_toString&& aOther);

    // "KIVO_RESULT_OK", "KIVO_RESULT_ERROR" or "KIVO_RESULT_RESERVED"; for any other value a
    // severe report is made and a null pointer returned. The texts live as long as the module.
    static const char* enumToString(kivo_result aResult);
    // "true" or "false".
    static const char* enumToString(bool aValue);
};

// The module's facade. Objects carry no state; the singleton is only a marker of whether the
// module has been created. Destroying any kivo_main object clears that marker.
class KIVO_EXPORT kivo_main {
  public:
    kivo_main();
    ~kivo_main();
    kivo_main& operator=(const kivo_main& aOther);

    // Creates and initialises the module on the first call; later calls return the same object.
    static kivo_main& getUniqueInstance();
    // Destroys the singleton. KIVO_RESULT_ERROR when there is none.
    static kivo_result deleteUniqueInstance();
    static bool isInstanciated();

    // Turns autotest mode on when the window "kivo_tester" exists. Always KIVO_RESULT_OK.
    kivo_result start();
    // Always KIVO_RESULT_OK.
    kivo_result stop();
    // Shreds one existing file; only the low 8 bits of aPassCount are used (valid 1 to 35).
    kivo_result shredFile(const char* aFilePath, unsigned int aPassCount, QXPassIndex aPassIndex);

  private:
    static kivo_result initializeModule();
    static kivo_result terminateModule();

    static kivo_main* m_singletonInstance;
};

#endif  // QX_CORE_KIVO_MAIN_H
