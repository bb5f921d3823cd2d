// Moved to tools/loopback/; this forwarder goes once every branch has moved.
#pragma once
#include "tools/loopback/TestServer.h"
