// Shared by the model and trace tests: the failure of an exactly singular
// resolvent (eta = 0 with the energy on a band at a grid point).
#pragma once

#include <gtest/gtest.h>

#include <exception>

template <class F>
void expect_singular(F f)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "inv(): matrix seems singular");
    }
}
