// The command users run. A second start (--focus, --gdt, a link) hands its request to the running
// instance right here, so the browser and the practice system never wait for the full program's
// libraries (widgets, PDF, mail, PostgreSQL) to load; every other start becomes the full program,
// installed beside this one, with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <QStringList>

#include "startup/client_start.h"

namespace {

// Beside this executable (as the kernel knows it, never looked up in PATH).
std::string fullProgramPath(const char* argv0) {
    std::string self;
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && length < ssize_t(sizeof buffer))
        self.assign(buffer, size_t(length));
    else if (argv0 && std::strchr(argv0, '/') && realpath(argv0, buffer))
        self = buffer;
    const std::string::size_type slash = self.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return folder + "/" VEXO_FULL_PROGRAM_NAME;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string program = fullProgramPath(argv[0]);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const vexo::startup::LaunchArguments args = vexo::startup::LaunchArguments::parse(arguments);
    if (args.isClient())
        return vexo::startup::runClientProcess(argc, argv, args, QString::fromLocal8Bit(program.c_str()));

    execv(program.c_str(), argv);
    std::fprintf(stderr, "Vexooffice kann nicht gestartet werden (%s): %s\n", program.c_str(),
                 std::strerror(errno));
    return 127;
}
