// The include/exclude directory tree: marking places and answering whether a place is covered.
#include "CVH_UT_DirTree.h"

#include <cctype>

// Stores places as a tree of path components and answers whether a given place is covered by them.
// MarkPath adds a path one component at a time through AddComponent: those on the way become
// waypoints of kind DIRTREE_KIND_NONE, and the last gets the kind asked for. IsCovered walks to
// the parent with Descend and decides from the subdirectory flags on the way, the parent's mark
// and the child. Both leave their reason in m_dwResult, which the next call of either overwrites.
// SetSubdirectories must precede the MarkPath it is meant for, since the flag is copied into the
// new node.
CVH_UT_DirTreeNode::CVH_UT_DirTreeNode(DWORD dwKind, const std::string& strName, CVH_UT_DirTreeNode* pParent,
                                       DWORD dwSubdirectories)
    : m_dwKind(dwKind), m_strName(strName), m_pParent(pParent),
      m_strFullPath((pParent ? pParent->m_strFullPath : std::string()) + "/" + strName),
      m_dwSubdirectories(dwSubdirectories) {}

CVH_UT_DirTreeNode::~CVH_UT_DirTreeNode() = default;

CVH_UT_DirTree::CVH_UT_DirTree() : m_dwSubdirectories(0), m_dwResult(DIRTREE_RESULT_NONE) {}

CVH_UT_DirTree::~CVH_UT_DirTree() = default;

std::string CVH_UT_DirTree::Prepare(CVH_UT_String strPath) {
    // Separators first, so that "\data" and "/data" name the same place.
    strPath.ToForwardSlashes();
    // An empty path becomes "/", and "Lotus\Data" ends up as "/lotus/data". The empty test comes
    // first so that GetAt has a character to return.
    if (strPath.IsEmpty() || strPath.GetAt(0) != u'/')
        strPath = CVH_UT_String("/") + strPath;
    strPath.MakeLower();
    const char* pszNative = strPath.GetNative();
    return pszNative ? std::string(pszNative) : std::string("/");
}

// A last name without a slash behind it is not delivered, so directory parts must end in "/". In
// "/c:/data/" from position 1 the calls give "c:" and "data", leave the position at 4 and then 9,
// and the third returns FALSE.
BOOL CVH_UT_DirTree::NextComponent(const std::string& strText, size_t& uPos, std::string* pstrComponent) {
    if (uPos > strText.size())
        return FALSE;
    size_t uSlash = strText.find('/', uPos);
    if (uSlash == std::string::npos)
        return FALSE;
    *pstrComponent = strText.substr(uPos, uSlash - uPos);
    uPos = uSlash + 1;
    return TRUE;
}

// "/c:/data" gives "/c:/" and "data"; one trailing slash is dropped first, so "/c:/data/" gives
// the same. The root "/" gives "/" and an empty name.
void CVH_UT_DirTree::SplitLast(const std::string& strPath, std::string* pstrDirectory,
                               std::string* pstrName) {
    std::string strTrimmed = strPath;
    if (strTrimmed.size() > 1 && strTrimmed.back() == '/')
        strTrimmed.pop_back();
    size_t uSlash = strTrimmed.rfind('/');
    if (uSlash == std::string::npos) {
        *pstrDirectory = "/";
        *pstrName = strTrimmed;
        return;
    }
    *pstrDirectory = strTrimmed.substr(0, uSlash + 1);
    *pstrName = strTrimmed.substr(uSlash + 1);
}

// A null parent stands for the top level. The node stays owned by its list, so the pointer is good
// until that list drops it. Names are compared exactly, which relies on Prepare having lowered
// them.
CVH_UT_DirTreeNode* CVH_UT_DirTree::FindChild(const std::string& strName, CVH_UT_DirTreeNode* pParent) const {
    const NodeList& list = pParent ? pParent->m_Children : m_TopLevel;
    for (const auto& child : list)
        if (child->m_strName == strName)
            return child.get();
    return nullptr;
}

BOOL CVH_UT_DirTree::HasChild(const NodeList& list, const std::string& strName) {
    for (const auto& child : list)
        if (child->m_strName == strName)
            return TRUE;
    return FALSE;
}

// Frees the whole subtree, since each node owns its children; pointers to nodes below pNode are
// dead afterwards.
void CVH_UT_DirTree::DeleteChildren(CVH_UT_DirTreeNode* pNode) {
    pNode->m_Children.clear();
}

CVH_UT_DirTreeNode* CVH_UT_DirTree::Descend(const std::string& strDirectory, BOOL* pbSubdirectories) const {
    *pbSubdirectories = FALSE;
    CVH_UT_DirTreeNode* pNode = nullptr;
    // Skips the leading slash, which would otherwise yield an empty first component.
    size_t uPos = 1;
    std::string strComponent;
    while (NextComponent(strDirectory, uPos, &strComponent)) {
        pNode = FindChild(strComponent, pNode);
        // The flag keeps what was seen so far. With "/c:/data" marked including subdirectories,
        // "/c:/data/mail/in/" returns null because "mail" has no node, but the flag is TRUE.
        // Callers must therefore test the flag before the pointer.
        if (pNode == nullptr)
            return nullptr;
        if (pNode->m_dwSubdirectories)
            *pbSubdirectories = TRUE;
    }
    return pNode;
}

void CVH_UT_DirTree::MarkPath(CVH_UT_String strPath, DWORD dwKind) {
    std::string strPrepared = Prepare(strPath);
    // "mail/" is the place "mail", as IsCovered sees it, not an unnamed place below it.
    while (strPrepared.size() > 1 && strPrepared.back() == '/')
        strPrepared.pop_back();
    m_dwResult = DIRTREE_RESULT_NONE;
    std::string strParent = "/";
    size_t uPos = 1;
    // "/c:/data/mail" adds "c:" under "/", "data" under "/c:/" and "mail" under "/c:/data/", with
    // the caller's kind for "mail" alone. The loop goes on after a refusal: below a database the
    // next step finds no parent and leaves the result as it was.
    while (true) {
        size_t uSlash = strPrepared.find('/', uPos);
        BOOL bLast = uSlash == std::string::npos;
        std::string strComponent = strPrepared.substr(uPos, bLast ? std::string::npos : uSlash - uPos);
        AddComponent(strParent, strComponent, bLast ? dwKind : DIRTREE_KIND_NONE);
        if (bLast)
            break;
        // The closing slash is needed by Descend, which ignores a last component without one.
        strParent += strComponent + "/";
        uPos = uSlash + 1;
    }
}

void CVH_UT_DirTree::AddComponent(const std::string& strParentPath, const std::string& strName,
                                  DWORD dwKind) {
    // Waypoints do not carry the flag; otherwise marking one deep directory would cover everything
    // beside it.
    DWORD dwSubdirectories = dwKind != DIRTREE_KIND_NONE ? m_dwSubdirectories : 0;
    // Handled apart because Descend returns null for "/", which further down means a missing
    // parent.
    if (strParentPath == "/") {
        if (!HasChild(m_TopLevel, strName))
            m_TopLevel.push_back(
                std::make_unique<CVH_UT_DirTreeNode>(dwKind, strName, nullptr, dwSubdirectories));
        return;
    }
    BOOL bSubdirectories = FALSE;
    CVH_UT_DirTreeNode* pParent = Descend(strParentPath, &bSubdirectories);
    // Already covered from above, so no node is added. This comes before the null test because the
    // covering node may have nothing below it.
    if (bSubdirectories) {
        m_dwResult = DIRTREE_RESULT_INCLUDED;
        return;
    }
    if (pParent == nullptr)
        return;
    // A database is a file and cannot have places below it.
    if (pParent->m_dwKind == DIRTREE_KIND_DATABASE) {
        m_dwResult = DIRTREE_RESULT_BELOW_DATABASE;
        return;
    }
    // With "/c:/data" marked without subdirectories, "/c:/data/names.nsf" is not added and the
    // result is 103: the directory's mark already takes in the files directly inside it.
    if (dwKind == DIRTREE_KIND_DATABASE && IsMarked(pParent->m_strFullPath)) {
        m_dwResult = DIRTREE_RESULT_DIR_MARKED;
        return;
    }
    CVH_UT_DirTreeNode* pChild = FindChild(strName, pParent);
    if (pChild == nullptr) {
        pParent->m_Children.push_back(
            std::make_unique<CVH_UT_DirTreeNode>(dwKind, strName, pParent, dwSubdirectories));
        return;
    }
    // A waypoint becomes a directory with everything below it: what was marked below is now covered.
    if (dwKind == DIRTREE_KIND_DIRECTORY && pChild->m_dwKind == DIRTREE_KIND_NONE && m_dwSubdirectories) {
        // The nodes below are superseded, and left in place they would still turn up in
        // GetPathList. The node itself stays, so pChild remains valid.
        DeleteChildren(pChild);
        pChild->m_dwKind = DIRTREE_KIND_DIRECTORY;
        pChild->m_dwSubdirectories = 1;
    }
}

DWORD CVH_UT_DirTree::GetResult() const {
    return m_dwResult > 100 ? m_dwResult : 0;
}

BOOL CVH_UT_DirTree::IsMarked(const std::string& strPath) const {
    std::string strDirectory;
    std::string strName;
    SplitLast(strPath, &strDirectory, &strName);
    BOOL bSubdirectories = FALSE;
    CVH_UT_DirTreeNode* pNode = Descend(strDirectory, &bSubdirectories);
    if (pNode == nullptr)
        return FALSE;
    CVH_UT_DirTreeNode* pChild = FindChild(strName, pNode);
    // A waypoint exists in the tree but does not count as marked.
    return pChild != nullptr && pChild->m_dwKind != DIRTREE_KIND_NONE;
}

BOOL CVH_UT_DirTree::IsCovered(CVH_UT_String strPath, DWORD dwKind) {
    std::string strPrepared = Prepare(strPath);
    m_dwResult = DIRTREE_RESULT_NONE;
    std::string strDirectory;
    std::string strName;
    SplitLast(strPrepared, &strDirectory, &strName);
    // There is no parent node to descend to here, so the top-level list is asked directly and the
    // result code stays 0.
    if (strDirectory == "/")
        return HasChild(m_TopLevel, strName);
    BOOL bSubdirectories = FALSE;
    CVH_UT_DirTreeNode* pParent = Descend(strDirectory, &bSubdirectories);
    // Tested before the pointer: a place several levels below the marked directory has no parent
    // node and is covered all the same.
    if (bSubdirectories) {
        m_dwResult = DIRTREE_RESULT_INCLUDED;
        return TRUE;
    }
    if (pParent == nullptr)
        return FALSE;
    CVH_UT_DirTreeNode* pChild = FindChild(strName, pParent);
    // A directory needs a mark of its own at this point; a marked parent without its
    // subdirectories does not cover it.
    if (dwKind == DIRTREE_KIND_DIRECTORY) {
        if (pChild != nullptr && pChild->m_dwKind != DIRTREE_KIND_NONE) {
            m_dwResult = DIRTREE_RESULT_INCLUDED;
            return TRUE;
        }
        return FALSE;
    }
    // A database is covered by the mark on the directory it lies in, whether or not it has a node.
    if (IsMarked(pParent->m_strFullPath)) {
        m_dwResult = DIRTREE_RESULT_INCLUDED;
        return TRUE;
    }
    return pChild != nullptr;
}

void CVH_UT_DirTree::Walk(int iMode, const CVH_UT_DirTreeNode* pNode) {
    const NodeList& list = pNode ? pNode->m_Children : m_TopLevel;
    for (const auto& child : list) {
        // Waypoints are left out of the list, but the walk still goes through them to the marks
        // below. Adding a node before its children puts parents first.
        if (iMode == 3 && child->m_dwKind != DIRTREE_KIND_NONE)
            m_Paths.push_back(DIRTREE_PATH{child->m_strFullPath, child->m_dwSubdirectories, child->m_dwKind});
        Walk(iMode, child.get());
    }
}

std::vector<DIRTREE_PATH> CVH_UT_DirTree::GetPathList() {
    // Each call lists the places once: the records of an earlier call are not kept.
    m_Paths.clear();
    Walk(3, nullptr);
    for (DIRTREE_PATH& record : m_Paths) {
        // A reference, so the record itself is rewritten: "/c:/lotus/data" becomes
        // "c:\lotus\data", while "/lotus/data" becomes "\lotus\data". The tree keeps its own form
        // with forward slashes, which IsMarked and Descend need.
        std::string& strPath = record.strPath;
        // The root slash stays: without a drive it is what makes the path absolute.
        if (strPath.size() >= 3 && strPath[0] == '/' &&
            std::isalpha(static_cast<unsigned char>(strPath[1])) && strPath[2] == ':')
            strPath.erase(0, 1);
        for (char& c : strPath)
            if (c == '/')
                c = '\\';
    }
    // The caller gets a copy, so a later call that clears m_Paths does not touch it.
    return m_Paths;
}
