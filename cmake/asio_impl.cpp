// The one translation unit that holds the compiled bodies of Asio, Beast and their SSL parts.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
