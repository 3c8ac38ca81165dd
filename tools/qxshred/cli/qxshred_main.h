// qxshred as a function of its command line, the same on every system: the entry point of the
// system built for (entry_posix.cpp, entry_win32.cpp) prepares the process and the words, then
// calls it.
#ifndef QX_TOOLS_QXSHRED_QXSHRED_MAIN_H
#define QX_TOOLS_QXSHRED_QXSHRED_MAIN_H

// Runs qxshred over `argv` (the words in the module's code page, argv[argc] null); the exit
// status.
int qxshredMain(int argc, char** argv);

#endif  // QX_TOOLS_QXSHRED_QXSHRED_MAIN_H
