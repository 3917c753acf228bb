/*
 * Creates a unique folder under the system temporary directory with mkdtemp, and removes it with
 * all its contents on destruction.
 */
#include "TemporaryFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

TTemporaryFolder::TTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rd6-scheme-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so afterwards pattern holds the created
    // path. On failure the errno value is thrown.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    FPath = pattern;
}

TTemporaryFolder::~TTemporaryFolder()
{
    std::error_code error;
    // The error_code overloads keep the destructor from throwing. The root is opened first so that
    // the iterator can list it, and remove_all runs even when earlier steps failed.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    // A test may have left its folders read-only; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(FPath, error);
}
