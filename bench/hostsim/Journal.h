#pragma once

#include <hxos/System.h>
#include <sys/types.h>

#include <mutex>
#include <string>

#include "Clock.h"
#include "Files.h"

namespace hostsim {

// One process's journal: a text file of one record a line, each appended whole
// under a lock, so that the records of the agent's two threads never mix. A
// SIGKILL can cut the record being appended (a long one takes more than one
// write(2) when a write comes short); it is then the journal's last, without its
// "\n", and the oracle reads only lines that end in one: a cut record is left
// out, never misread. A write is journaled twice: its intent before the call ("W") and its outcome
// after it
// ("A"), each synced before the process goes on, so that the oracle knows of
// every value that may be in the registry and of every write that was
// acknowledged. Reads and other calls are journaled once they return.
//
// Records (fields separated by one space; texts as Field() writes them):
//   W <job> <name> <value> <t>                 intent of a write, formed at t
//   A <op> <ok> <t0> <t1>                      outcome of the call that wrote every
//                                              value intended since the last A
//   R <op> <job> <name> <found> <value> <t0> <t1>   a read and its answer (op
//                                              tool-read: a value the operator's
//                                              tool showed, timed as the tool run)
//   B <job> <size> <ok> <t0> <t1>              GetLREPBlockSize's answer
//   D <job> <ok> <path> <t0> <t1>              GenerateLREPDBFilePath's answer
//   C <op> <ok> <t0> <t1>                      any other call
//   N <state> <t0> <t1>                        NDMP credentials: 0 as stored, 1 the
//                                              default password, 2 something else
//   T <command> <ok> <t0> <t1> <detail>        one run of the operator's tool
//   K <pid> <t>                                a SIGKILL sent by the chaos process
//   U <fds> <kib> <pass>                       the agent's open descriptors and
//                                              resident memory between two passes
class Journal {
  public:
    explicit Journal(const std::string& path);
    bool IsOpen() const { return m_fd.IsOpen(); }

    void Intent(int job, const std::string& name, const std::string& value);
    void Outcome(const char* op, bool ok, Nanos start, Nanos end);
    void Read(const char* op, int job, const char* name, bool found, const std::string& value,
              Nanos start, Nanos end);
    void BlockSize(int job, unsigned int size, bool ok, Nanos start, Nanos end);
    void DbPath(int job, bool ok, const std::string& path, Nanos start, Nanos end);
    void Call(const char* op, bool ok, Nanos start, Nanos end);
    void Credentials(int state, Nanos start, Nanos end);
    void Tool(const std::string& command, bool ok, Nanos start, Nanos end,
              const std::string& detail);
    void Kill(pid_t pid, Nanos at);
    void Usage(int descriptors, long residentKib, unsigned int pass);

  private:
    void Append(const std::string& line, bool sync);

    hxos::Descriptor m_fd;
    std::mutex m_appending;
};

// A text as one field without blanks: "=" then its bytes, where a byte up to the
// space, "%", DEL and every byte above is written %XX. The "=" keeps an empty text
// a field.
std::string Field(const std::string& text);
// The text of a field; false when it is not one.
bool Unfield(const std::string& field, std::string* text);

}  // namespace hostsim
