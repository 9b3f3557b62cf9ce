<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>TForm1</name>
    <message>
        <source>Kestrane</source>
        <translation>Kestrane</translation>
    </message>
    <message>
        <source>分割</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>分割ファイル名</source>
        <translation>File to split</translation>
    </message>
    <message>
        <source>参照...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>オプション</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>同名ファイルが存在するとき、メッセージを出力</source>
        <translation>Ask before replacing a file</translation>
    </message>
    <message>
        <source>結合用バッチファイルを作成</source>
        <translation>Write a batch file for the join</translation>
    </message>
    <message>
        <source>分割指定</source>
        <translation>Split by</translation>
    </message>
    <message>
        <source>ファイル数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>ファイルサイズ</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>1.44MB</source>
        <translation>1.44MB</translation>
    </message>
    <message>
        <source>1.25MB</source>
        <translation>1.25MB</translation>
    </message>
    <message>
        <source>720KB</source>
        <translation>720KB</translation>
    </message>
    <message>
        <source>640KB</source>
        <translation>640KB</translation>
    </message>
    <message>
        <source>CD-R 700MB</source>
        <translation>CD-R 700MB</translation>
    </message>
    <message>
        <source>DVD 4.7GB</source>
        <translation>DVD 4.7GB</translation>
    </message>
    <message>
        <source>FAT32 4GB</source>
        <translation>FAT32 4GB</translation>
    </message>
    <message>
        <source>サイズ指定</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>分割開始</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>結合</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>結合ファイル名（*.D00）</source>
        <translation>File to join (*.D00)</translation>
    </message>
    <message>
        <source>分割後ファイルを削除</source>
        <translation>Delete the pieces</translation>
    </message>
    <message>
        <source>結合ファイル名は拡張子がD00のファイルを選択してください。</source>
        <translation>Choose the first piece, the file ending in D00.</translation>
    </message>
    <message>
        <source>先頭ファイル（*.D00）が存在するディレクトリ内の</source>
        <translation>The pieces D00 to D99 of the same name in</translation>
    </message>
    <message>
        <source>同じファイル名の拡張子D00からD99までの</source>
        <translation>the folder of the first piece (*.D00)</translation>
    </message>
    <message>
        <source>ファイルを自動的に結合します。</source>
        <translation>are joined automatically.</translation>
    </message>
    <message>
        <source>結合開始</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>ヘルプ</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Kestrane</source>
        <translation>Kestrane</translation>
    </message>
    <message>
        <source>Ver 2.00</source>
        <translation>Ver 2.00</translation>
    </message>
    <message>
        <source>ＯＫ</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>Kestrane Ver 2.00</source>
        <translation>Kestrane Ver 2.00</translation>
    </message>
</context>
</TS>
