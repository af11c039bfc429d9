// A set of file-system places (directories with or without everything below them, single database
// files) kept as a tree of lower-cased path components, which answers whether a place lies inside.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "base/text/CVH_UT_String.h"

#define DIRTREE_KIND_NONE 0       // only on the way to marked places
#define DIRTREE_KIND_DIRECTORY 10 // a marked directory
#define DIRTREE_KIND_DATABASE 11  // a marked database file

#define DIRTREE_RESULT_NONE 0
#define DIRTREE_RESULT_INCLUDED 101       // below a place marked with its subdirectories
#define DIRTREE_RESULT_BELOW_DATABASE 102 // would lie below a database
#define DIRTREE_RESULT_DIR_MARKED 103     // a database whose own directory is already marked

struct DIRTREE_PATH {
    std::string strPath; // backslashes, as the callers hand paths to the system
    DWORD dwSubdirectories;
    DWORD dwKind;
};

class CVH_UT_DirTreeNode {
  public:
    CVH_UT_DirTreeNode(DWORD dwKind, const std::string& strName, CVH_UT_DirTreeNode* pParent,
                       DWORD dwSubdirectories);
    virtual ~CVH_UT_DirTreeNode();
    CVH_UT_DirTreeNode(const CVH_UT_DirTreeNode&) = delete;
    CVH_UT_DirTreeNode& operator=(const CVH_UT_DirTreeNode&) = delete;

    const std::string& GetFullPath() const { return m_strFullPath; }
    const std::string& GetName() const { return m_strName; }

    DWORD m_dwKind;
    std::string m_strName;
    CVH_UT_DirTreeNode* m_pParent;
    std::string m_strFullPath; // "/c:/lotus/domino/data"
    DWORD m_dwSubdirectories;
    std::vector<std::unique_ptr<CVH_UT_DirTreeNode>> m_Children;
};

class CVH_UT_DirTree {
  public:
    using NodeList = std::vector<std::unique_ptr<CVH_UT_DirTreeNode>>;

    CVH_UT_DirTree();
    virtual ~CVH_UT_DirTree();
    CVH_UT_DirTree(const CVH_UT_DirTree&) = delete;
    CVH_UT_DirTree& operator=(const CVH_UT_DirTree&) = delete;

    // Whether the next MarkPath marks its place together with everything below it.
    void SetSubdirectories(DWORD dwSubdirectories) { m_dwSubdirectories = dwSubdirectories; }
    DWORD GetSubdirectories() const { return m_dwSubdirectories; }

    // Kind DIRTREE_KIND_DIRECTORY or DIRTREE_KIND_DATABASE; read GetResult afterwards.
    void MarkPath(CVH_UT_String strPath, DWORD dwKind);
    // The result of the last MarkPath or IsCovered when above 100, else 0.
    DWORD GetResult() const;
    BOOL IsCovered(CVH_UT_String strPath, DWORD dwKind);
    // Whether the node of exactly this prepared path ("/c:/data") is marked.
    BOOL IsMarked(const std::string& strPath) const;
    // The marked places, parents before children, siblings in the order they entered the tree.
    std::vector<DIRTREE_PATH> GetPathList();

  private:
    // Mode 3 collects the marked places; the diagnostic modes 1 and 2 have no reader and do nothing.
    void Walk(int iMode, const CVH_UT_DirTreeNode* pNode);
    void AddComponent(const std::string& strParentPath, const std::string& strName, DWORD dwKind);

    // "/" in front, forward slashes, lower case, native code page.
    static std::string Prepare(CVH_UT_String strPath);
    // The text from uPos up to the next "/" and the position after it; FALSE when no "/" follows.
    static BOOL NextComponent(const std::string& strText, size_t& uPos, std::string* pstrComponent);
    static void SplitLast(const std::string& strPath, std::string* pstrDirectory, std::string* pstrName);
    CVH_UT_DirTreeNode* FindChild(const std::string& strName, CVH_UT_DirTreeNode* pParent) const;
    static BOOL HasChild(const NodeList& list, const std::string& strName);
    static void DeleteChildren(CVH_UT_DirTreeNode* pNode);
    // The node of a directory part ("/c:/data/"); null when a component is missing or the part is
    // "/" itself.  *pbSubdirectories tells whether a node on the way carries its subdirectories.
    CVH_UT_DirTreeNode* Descend(const std::string& strDirectory, BOOL* pbSubdirectories) const;

    NodeList m_TopLevel;
    DWORD m_dwSubdirectories;
    DWORD m_dwResult;
    std::vector<DIRTREE_PATH> m_Paths;
};
