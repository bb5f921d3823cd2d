// Moved to include/downloader/Variant.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Variant.h"
