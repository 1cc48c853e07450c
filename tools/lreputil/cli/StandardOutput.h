#pragma once

// std::cout through a buffer of the tool's own while the object lives, writing to
// descriptor 1 with write(2), so that the errno of a write that failed (ENOSPC on a
// full disk, EPIPE on a pipe whose reader has gone) is kept until the run ends and
// can be named then, whatever the stream did after it.

#include <streambuf>

class StandardOutput {
  public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Writes what is buffered; the errno of the first write that failed, or 0.
    int Flush();

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer();
        int Error() const { return m_error; }

      protected:
        int_type overflow(int_type c) override;
        int sync() override;

      private:
        bool Drain();

        char m_space[1 << 16];
        int m_error = 0;
    };

    Buffer m_buffer;
    std::streambuf* m_previous;
};
