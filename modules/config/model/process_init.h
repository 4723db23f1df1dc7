// Process start-up of the model package's self-test executable: the
// framework packages are initialised one after another, in a fixed order,
// before the test runner starts.  Nothing here runs from static constructors.
#pragma once

namespace velmora::model {

// Import path of the package under test, recorded for the runner.
inline constexpr const char* kImportPath = "velmora/modules/config/model";

// Runs every initialisation step in order.  A step that cannot go on throws
// velmora::Panic; only main() catches it.
void InitProcess(int argc, char** argv);

}  // namespace velmora::model
