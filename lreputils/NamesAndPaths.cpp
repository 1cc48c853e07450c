#include <lreputils/LREPUtils.h>
