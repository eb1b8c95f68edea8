// The test programs' precompiled header: the programs' heavy headers and GoogleTest.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "cmake/pch.h"
