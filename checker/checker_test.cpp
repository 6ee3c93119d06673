#include <gtest/gtest.h>
TEST(Checker, Builds) {}
