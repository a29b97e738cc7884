// What a process that reports another's end does to itself at start so that its surroundings
// cannot end it early (a closed terminal, a reader of its output that went away, descriptors
// its parent left open), and how the programs it starts get back what it found.
#pragma once

#include <signal.h>

namespace vamu {

// Opens each of descriptors 0, 1 and 2 that a parent left closed on /dev/null: otherwise the
// first files and sockets this process opens take their numbers, and a line meant for
// standard error lands in one of them (a dump, a socket). Call first, before anything of this
// process holds a descriptor.
void open_standard_streams();

// Notes how this process found its signals (each ignored or at its default: exec leaves no
// handler) and its signal mask, for restore_started_state_for_exec. Call first, before this
// process changes any of them and before any thread exists; a later call notes them anew.
void note_started_state();

// Ignores SIGPIPE and SIGHUP from now on: a write to a pipe or socket whose reader has gone
// fails with EPIPE instead of ending the process, and a hang-up is no reason to end. Notes the
// state at start first when nothing noted it yet. Call once, at start, before any thread exists.
void ignore_hangup_and_broken_pipe();

// Closes every descriptor above 2: those a parent left open without close-on-exec take room
// this process needs. Call at start, before anything of this process holds a descriptor.
void close_inherited_descriptors();

// Raises the soft limit on open descriptors to the hard limit, noting the soft one. Call at
// start, before any thread exists. Nothing changes when the limit cannot be read or set.
void raise_descriptor_limit();

// In a child about to execute a program (after fork, or in a clone sharing this process's
// memory): gives back the state noted at start, whatever this process changed since (signals
// it ignores or handles for itself, such as SIGPIPE, SIGHUP, SIGINT and SIGTERM): every signal
// ignored or at its default as it was then, the signal mask found then, and the soft descriptor
// limit found at start. Before anything was noted, only handlers go back to the default and no
// signal stays blocked. Only system calls and reads of what was noted: safe there.
void restore_started_state_for_exec();

}  // namespace vamu
