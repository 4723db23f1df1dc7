/*
 * Allocates the shared driver map on the first call.
 */
#include "common/zovi/zovifile/zovifile.h"

namespace velmora::zovifile {

void Init() {
  // Without the null check, a repeated call would lose registered drivers.
  if (FileMap == nullptr) FileMap = new DriverMap();
}

}  // namespace velmora::zovifile
