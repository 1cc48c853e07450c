#pragma once

// Unsigned 64-bit integer for job ids and byte counts.
typedef unsigned long long HXUint64;
