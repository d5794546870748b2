// A stand-in for the `java` program of a runtime: a shell script that answers "-version" the
// way Java 21 does, for the checks that run the installed Java.
#pragma once

namespace velmor::testing {

inline constexpr const char* kGoodJava =
    "#!/bin/sh\n"
    "echo 'openjdk version \"21.0.2\" 2024-01-16' >&2\n"
    "echo 'OpenJDK Runtime Environment (build 21.0.2+13-58)' >&2\n";

}  // namespace velmor::testing
