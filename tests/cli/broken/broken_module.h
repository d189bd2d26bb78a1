// Small modules for the validator's own tests: one compliant module and a
// set of copies of it with one deliberate fault each, so that every check is
// shown to pass where the rule is kept and to fail where it is broken.
// Each module file is built from the same sources with one Defect chosen
// at compile time (QYM_BROKEN_DEFECT).
//
// The module: "GUI 2 DSP" (Int, carried from the editor side), "Formula"
// (editor side, "a+b->c,a-b->c"), Voltage inputs A and B and output C.
// C = A + B (or A - B) per sample while an input streams; a constant, and a
// sleep request after one block size of samples, while both are static.
#pragma once

namespace qym::broken {

enum class Defect {
  None,                // keeps every rule
  ExportExtra,         // exports a third function
  ExportMissing,       // exports "makeModul" instead of makeModule
  ExportOrdinals,      // (Windows) the two exports with swapped ordinals
  DescriptorId,        // the identifier is a copy of the name, not the same pointer
  MakeUnknownKind,     // makeModule makes a DSP instance for kind 3
  RecordVersion,       // the DSP record says version 2
  UnknownOpcode,       // DSP opcode 9 asks the host to sleep and answers 1
  Leak,                // every opened instance leaks a block
  SharedState,         // counts updates in one counter shared by all instances
  OutOfRangeUpdate,    // answers a PinUpdate past the pin count with a status report
  BadDescription,      // describes C with data type 9
  GuiNumbering,        // the editor side writes the formula to pin 2 (a DSP index) instead of 0
  Unwritten,           // leaves the last sample of every block unwritten
  OutsideBlock,        // writes one sample past the block
  ChangesInput,        // writes into A's buffer
  NotInPlace,          // adds B in a second pass over C
  BlockState,          // smooths C with a state that starts anew in every call
  AllocatesInProcess,  // allocates a scratch buffer in every process call
  MallocLeak,          // every opened instance takes 1 MiB with malloc and keeps it
  MallocInProcess,     // takes and gives back a scratch block with malloc and free in every process call
  SleepsStreaming,     // asks to sleep while C streams
  RateDivision,        // divides by the whole part of the sample rate
  NanChangesFpu,       // turns on flush-to-zero when A is a static NaN, and leaves it on
  PrecisionDependent,  // adds a term in long double that the x87 precision control rounds away
  StaleFormula,        // keeps the formula it had when C began to stream
  DetectsValidator,    // leaves the last sample of every block unwritten unless it sees a validator's child: a
                       // pipe besides the standard streams (descriptor 3), or a parent it cannot see
  // Hostile modules, against the validator itself; each acts when a DSP
  // instance is opened, except Hang (in its process calls).
  Crash,         // writes through a null pointer
  Exit,          // ends the process with status 3
  Hang,          // never returns from a process call
  ForgedReport,  // writes "done" to every descriptor (handle) it may hold, then ends with status 0
  ReadsSecret,   // finds the report secret in its own memory and writes a complete report of a pass with it
  MemoryHog,     // touches 10 GiB
  Grandchild,    // (Linux) starts a process that sleeps and holds every descriptor; its pid into $QYM_BROKEN_PID_FILE
  PrintsText,    // prints text with markup and bytes that are not UTF-8 on stdout and stderr, and 100 KB more
  FloodsOutput,  // writes 1 GiB on stdout, then goes on as a compliant module
  // (Linux) Against the process side of the validator:
  Escapes,       // starts a process that leaves its group and parent (setsid) and sleeps; its pid as Grandchild
  SharedMemory,  // fills a memfd (no mapping) up to 8 GiB and keeps it
  StopsParent,   // stops its parent and its own process group (SIGSTOP), then goes on
  KillsParent,   // kills its parent (SIGKILL), then goes on as a compliant module
};

}  // namespace qym::broken
