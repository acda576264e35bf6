STOCK.TSX sample content
