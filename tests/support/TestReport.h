#pragma once

#include <iostream>

#include "store/Reporter.h"

// Where the readers and writers under test report: standard output and standard error, without
// "Moved" lines, so that a test can capture what a run would print.
inline Reporter& TestReport() {
    static Reporter report(std::cout, std::cerr, false);
    return report;
}
