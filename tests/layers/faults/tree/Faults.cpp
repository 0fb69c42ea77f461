// Includes that compile but break the layers: the include check must name each of them.
#include <pugixml.hpp>
#include "../http/HttpRequest.h"
#include "text/Utf8.h"
