#include "shell/task.hpp"
