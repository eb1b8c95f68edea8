// Boost.Asio is built once here (separate compilation) instead of in every translation unit.
#include <boost/asio/impl/src.hpp>
