#pragma once

// What the fuzz targets share: a scratch registry for the targets whose code reads
// sections and creates their directories (the string constructors read the job id
// from the registry), and the check that turns a broken property into a finding.

namespace lrepfuzz {

// Aborts with the text when the condition is false; libFuzzer then keeps the input.
void Require(bool condition, const char* what);

// Points the platform stand-in at a fresh registry root under /dev/shm (a memory
// file system; /tmp where there is none), with focus "fz", and lets only level -1
// lines through, into /dev/null, so that a long run neither fills a disk with
// sections or log lines nor spends its time formatting. Call once, from
// LLVMFuzzerInitialize.
void UseScratchRegistry();

// Call at the end of every input. Aborts (a finding for libFuzzer) when anything
// was created outside the job-section tree <root>/fz/ServiceBay/LREP, then removes
// everything the input created.
void CheckAndTidyScratch();

}  // namespace lrepfuzz
