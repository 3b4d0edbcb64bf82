// Asio's and Beast's own functions (the scheduler, the reactor, sockets, TLS,
// the error categories, the HTTP and WebSocket helpers), compiled once here
// for every program: the build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION (root CMakeLists.txt), so their headers
// declare these functions instead of every unit compiling its own copy.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
