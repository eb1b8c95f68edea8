// The test programs' precompiled header: the programs' heavy headers and GoogleTest.
#pragma once
#include "cmake/pch.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
