TSScript.TSX sample content
