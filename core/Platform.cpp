#include "Platform.h"

Platform::Platform(std::string root) : root_(std::move(root)) {}
