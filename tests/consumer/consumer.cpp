/*
 * Builds a job from fixed identifiers, under the registry root named by the first argument if any,
 * prints its generated data-set member and exits 1 on error.
 */
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 1) HXPlatformSettings::setRegistryRoot(argv[1]);
    LREPUtils job(7, 59, 1234, "/mnt/data", "", 4711, 0, "A1B2C3");
    std::string member;
    const CKoError error = job.GenerateDataSetMember(member);
    std::printf("%s\n", member.c_str());
    return error.IsError() ? 1 : 0;
}
