#pragma once

// The oracle: what the journals allow every read and every stored value to be.
//
// Writers of one section are serialised by the registry, so the writes of one value
// (a cell: a job and a value name) take effect one after the other, each at one
// instant inside its call. The journals bound that instant: a write takes effect,
// if ever, between its intent (journaled before the call) and the end of its call
// (journaled when acknowledged). A write without an acknowledgement (its agent
// was killed, or it reported failure) may or may not have taken effect, by the end
// of its call, of its agent's life, or of the run. A read takes the state of its
// cell at one instant inside its call. Then, exactly:
//
//   A write u can be the cell's latest at an instant inside [s, e] unless an
//   acknowledged write w began after u could last have taken effect and was
//   acknowledged before s. A read over [s, e] (and the stored value at a quiet
//   instant, s = e) may show the value of any write that can be the latest and had
//   begun before e, or no value while no write was acknowledged before s.
//
// Each answer outside that is one of:
//   lost          a value is stored (or read) although a write acknowledged after
//                 its own began before the read (every write that can be latest
//                 has another value), or no value is stored after an
//                 acknowledged write: an acknowledged write, or a later one, is
//                 not there;
//   phantom       a value that no process had meant to write to the cell by the
//                 end of the read, or a value name that no process writes;
//   false missing a read that answered "missing" although a write of the cell
//                 was acknowledged before the read began (the host never removes a
//                 value);
//   torn          a section file that does not parse, or a value that is a strict
//                 beginning of a value meant for its cell (a write cut short);
//   went back     a read whose value is older than that of a read of the cell
//                 completed before it began: every write that can have given it
//                 ended before every write that can have given the earlier read's
//                 value began (or it is missing after a value was seen), so it
//                 must have been replaced by the time the earlier read took its
//                 value. A read can pass alone and fail this way: a reader that
//                 sometimes takes a value not yet in place, or keeps an old one.
// Two writers of one value (two agents of a job, the operator's `job set`) are
// covered by the same rule: a value whose write overlaps or follows the last write
// acknowledged before the read is accepted, any other is not.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Clock.h"

namespace hostsim {

enum class Fault { kNone, kLost, kPhantom, kFalseMissing, kTorn, kWentBack };

struct FaultCounts {
    long lost = 0;
    long phantom = 0;
    long falseMissing = 0;
    long torn = 0;
    long wentBack = 0;

    void Add(Fault fault);
    void Add(const FaultCounts& other);
    long Total() const { return lost + phantom + falseMissing + torn + wentBack; }
};

const char* FaultName(Fault fault);

struct WriteEvent {
    Nanos start;  // the intent
    Nanos end;    // the end of the call, of its process, or kNever
    bool acked;
    std::string value;
    int journal = 0;  // which journal told it
};

struct ReadEvent {
    Nanos start;
    Nanos end;
    bool found;
    std::string value;
    int journal;  // which journal told it (History::JournalName)
};

struct Cell {
    std::vector<WriteEvent> writes;
    std::vector<ReadEvent> reads;
};

using CellKey = std::pair<int, std::string>;  // the job and the value name

// The rules above for one cell's writes.
class CellJudge {
  public:
    explicit CellJudge(const std::vector<WriteEvent>& writes);
    // One read alone (or a stored value, start = end).
    Fault Judge(Nanos start, Nanos end, bool found, const std::string& value) const;
    // The reads (indexes into reads) that went back behind a read completed before
    // they began.
    std::vector<size_t> WentBack(const std::vector<ReadEvent>& reads) const;
    // Whether a write of the cell by another journal than the read's was under way
    // while the read ran.
    bool OverlapsAnotherWriter(const ReadEvent& read) const;

  private:
    std::optional<Nanos> LatestStartAckedBefore(Nanos instant) const;
    bool StartsAnIntendedValue(const std::string& value) const;
    // The latest end among the value's writes begun before the instant.
    std::optional<Nanos> LatestEndBegunBefore(const std::string& value, Nanos instant) const;
    // The earliest intent among the writes that can have given the read its value.
    std::optional<Nanos> EarliestSource(const ReadEvent& read) const;

    // Acknowledged writes by the end of their call, each with the latest intent
    // among them so far.
    std::vector<std::pair<Nanos, Nanos>> m_ackedByEnd;
    // For each value, its writes by intent, each with the latest end so far.
    std::unordered_map<std::string, std::vector<std::pair<Nanos, Nanos>>> m_byValue;
    // For each value, its writes by end, each with the earliest intent from it on.
    std::unordered_map<std::string, std::vector<std::pair<Nanos, Nanos>>> m_byValueEnd;
    // Every write by intent, and the latest end up to each.
    std::vector<WriteEvent> m_byStart;
    std::vector<Nanos> m_latestEndSoFar;
};

// A job's answer that the oracle knows beforehand (block size, database path).
struct Observation {
    int job;
    Nanos start;
    Nanos end;
    bool ok;
    std::string value;
    int journal;
};

struct ToolObservation {
    std::string command;
    bool ok;
    std::string detail;
};

// A long-running process's open descriptors and resident memory, first and last
// measured.
struct Usage {
    int firstFds = -1;
    int lastFds = -1;
    long firstKib = -1;
    long lastKib = -1;
};

// One call's time, for the latency table.
struct Sample {
    int op;
    Nanos start;
    Nanos end;
};

// Everything the journals told, read incrementally while the host runs.
class History {
  public:
    // Reads the journal's records since the last call. Writes still open when the
    // journal's process has ended (ownerEnd) are closed at that instant.
    void Load(const std::string& path, Nanos ownerEnd = kNever);

    const std::map<CellKey, Cell>& Cells() const { return m_cells; }
    const std::vector<Observation>& BlockSizes() const { return m_blockSizes; }
    const std::vector<Observation>& DbPaths() const { return m_dbPaths; }
    // Each NDMP credentials read's state (see Journal.h) and start.
    const std::vector<std::pair<int, Nanos>>& CredentialStates() const { return m_credentials; }
    const std::vector<ToolObservation>& Tools() const { return m_tools; }
    const std::vector<Sample>& Samples() const { return m_samples; }
    // By journal, for the processes that measured themselves.
    const std::map<int, Usage>& Usages() const { return m_usage; }
    // Writes that reported failure, by their call's span.
    const std::vector<std::pair<Nanos, Nanos>>& FailedWrites() const { return m_failedWrites; }
    const std::string& OpName(int op) const { return m_opNames[static_cast<size_t>(op)]; }
    const std::string& JournalName(int journal) const;
    long BadRecords() const { return m_badRecords; }
    // Library calls (tool runs excluded) that ended inside [from, to).
    long CallsBetween(Nanos from, Nanos to) const;

  private:
    struct Tail {
        int id = 0;
        size_t offset = 0;
        std::vector<std::pair<CellKey, size_t>> open;  // writes awaiting their outcome
    };

    bool Record(Tail& tail, const std::string& line);
    int OpId(const std::string& name);

    std::map<CellKey, Cell> m_cells;
    std::map<std::string, Tail> m_tails;
    std::vector<std::string> m_journalNames;
    std::vector<Observation> m_blockSizes;
    std::vector<Observation> m_dbPaths;
    std::vector<std::pair<int, Nanos>> m_credentials;
    std::vector<ToolObservation> m_tools;
    std::vector<Sample> m_samples;
    std::map<int, Usage> m_usage;
    std::vector<std::pair<Nanos, Nanos>> m_failedWrites;
    std::vector<std::string> m_opNames;
    std::map<std::string, int> m_opIds;
    long m_badRecords = 0;
};

// The levels GetLREPBlockSize tries, in its order, and the default.
enum class BlockSizeLevel { kVolume, kApplication, kAppType, kClient, kDefault };
constexpr int kBlockSizeLevels = 5;
// "volume", "application", "app_type", "client", "default".
const char* LevelName(BlockSizeLevel level);

// What the checks found, with the first few incidents told in words.
struct Findings {
    FaultCounts faults;
    Nanos firstFault = kNever;  // when the first fault was seen (its read's start)
    long failedCalls = 0;       // calls that failed on a healthy registry
    long operatorFailures = 0;
    long secretShown = 0;
    long reads = 0;             // reads judged
    long readsOverlapping = 0;  // of those, overlapping another process's write of the value
    long blockSizeAnswers[kBlockSizeLevels] = {};  // right answers, by the level that gave them
    std::vector<std::string> incidents;

    void Note(const std::string& text);
    // A fault seen at an instant, told in words.
    void Count(Fault fault, Nanos at, const std::string& text);
};

struct BlockSizeExpectation {
    unsigned int size;
    BlockSizeLevel level;
};

// What the job's block size and database path must be, worked out beforehand. The
// client level's size is removed once, at clientLevelRemovedAt, while no agent
// works.
struct Expectations {
    std::map<int, BlockSizeExpectation> blockSize;
    std::map<int, BlockSizeExpectation> blockSizeWithoutClientLevel;
    Nanos clientLevelRemovedAt = kNever;
    std::map<int, std::string> dbPath;
};

// Every read against the writes, alone and against the reads completed before it.
// Reads are judged with everything the journals told, so this runs once the host
// has stopped.
void CheckReads(const History& history, Findings* findings);
// Block sizes, database paths and NDMP credentials against their expected values;
// the operator's tool runs. With healthyWrites, a write that failed is a failure.
void CheckObservations(const History& history, const Expectations& expected, bool healthyWrites,
                       Findings* findings);

// The registry's files at one quiet instant.
struct Snapshot {
    Nanos at = 0;
    std::map<std::string, std::string> sections;  // path -> text of every section file
    long temporaries = 0;
};
Snapshot TakeSnapshot(const std::string& focusDirectory, Nanos at);

// Every section parses; every job's stored values agree with the journals.
void CheckSnapshot(const History& history, const Snapshot& snapshot,
                   const std::map<int, std::string>& jobSections, Findings* findings);

}  // namespace hostsim
