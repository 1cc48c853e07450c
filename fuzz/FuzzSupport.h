#pragma once

// What the fuzz targets share: a scratch registry for the targets whose code reads
// sections and creates their directories (the string constructors read the job id
// from the registry), and the check that turns a broken property into a finding.

#include <string>

namespace lrepfuzz {

// Aborts with the text when the condition is false; libFuzzer then keeps the input.
void Require(bool condition, const char* what);

// Points the platform stand-in at a fresh registry root under /dev/shm (a memory
// file system; /tmp where there is none), with focus "fz", and sends the log into
// /dev/null at the given highest level: -1 lets only failures through, so that a
// long run spends no time formatting; a higher level makes hostile text go through
// log formatting too. Call once, from LLVMFuzzerInitialize.
void UseScratchRegistry(int logLevel = -1);

// The ".properties" file of a key in the scratch registry.
std::string SectionFile(const std::string& key);

// Call at the end of every input. Aborts (a finding for libFuzzer) when anything
// was created outside the job-section tree <root>/fz/ServiceBay/LREP, then removes
// everything the input created.
void CheckAndTidyScratch();

// Removes everything an input created in the registry, so that the next input
// starts from an empty one and a finding reproduces from its input alone.
void TidyScratch();

}  // namespace lrepfuzz
