// Moved to include/downloader/PropertyBag.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/PropertyBag.h"
