#include "scan/stop.h"

namespace brisalma {

std::atomic<int> g_scan_stop{0};

}  // namespace brisalma
