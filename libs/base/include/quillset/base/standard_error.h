#pragma once
// Standard error as a description of the process's own. A pipe, a FIFO or a
// terminal that its reader has stopped taking (a pager left at its prompt, a
// terminal paused with Ctrl-S, a stalled collector) blocks every write to it
// until the reader takes again, and the program's libraries write there
// unasked from whatever thread they run on (Mesa from the UI thread). The
// descriptor the process was started with shares its open file description
// with the shell and the other programs on that pipe, so its flags are not
// ours to change: descriptor 2 gets a description of its own instead, opened
// anew on the same pipe or terminal without blocking. A write the reader does
// not take then fails at once (EAGAIN): a library's line is dropped, and the
// program's own writer waits for room on a thread of its own.
//
// A socket (the journal's stream) cannot be opened anew that way and stays
// as it was; so does a file, whose writes never wait on a reader.

namespace quillset {

// Once, before any other thread starts: a thread writing to descriptor 2
// while it is replaced could lose its line. The descriptor it was started
// with is kept (close-on-exec) for the programs started from here. Leaves
// everything as it was where standard error is no pipe or terminal, or
// cannot be opened anew.
void give_standard_error_a_description_of_its_own() noexcept;

// The standard error to hand a program started from here: the descriptor
// the process was started with, whose description blocks as the program
// expects; 2 where it was not replaced.
int standard_error_started_with() noexcept;

}  // namespace quillset
