#include <gtest/gtest.h>

#include "modules/config/model/boss_pet.h"
