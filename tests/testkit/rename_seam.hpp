#pragma once
// rename(2) as the program's code meets it, for tests that make renames fail or stop before one:
// the test kit defines the C library's `rename` in the test program itself, so every call to it
// (the program's file writes and folder renames included) goes through the hook while one is set.
// Link the mondrel_rename_seam library to use it.
namespace mondrel::testkit {

using RenameHook = int (*)(const char* from, const char* to);
// nullptr removes the hook; every rename then goes straight to the C library.
void set_rename_hook(RenameHook hook);
// The C library's own rename, for hooks that let a call through.
int real_rename(const char* from, const char* to);

}  // namespace mondrel::testkit
