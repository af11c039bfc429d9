#!/usr/bin/env python3
# Draws the alert configuration program's icons (32x32, 32-bit ICO) into the folder given:
# python3 draw_icons.py alerting/alertconfig/res/icons
import struct, math, sys
W=H=32
def canvas(): return [[(0,0,0,0)]*W for _ in range(H)]
def rect(c,x0,y0,x1,y1,col):
    for y in range(max(0,y0),min(H,y1+1)):
        for x in range(max(0,x0),min(W,x1+1)): c[y][x]=col
def frame(c,x0,y0,x1,y1,col,t=1):
    rect(c,x0,y0,x1,y0+t-1,col); rect(c,x0,y1-t+1,x1,y1,col); rect(c,x0,y0,x0+t-1,y1,col); rect(c,x1-t+1,y0,x1,y1,col)
def line(c,x0,y0,x1,y1,col,t=1):
    n=int(max(abs(x1-x0),abs(y1-y0))*2)+1
    for i in range(n+1):
        x=x0+(x1-x0)*i/n; y=y0+(y1-y0)*i/n
        rect(c,int(round(x-t/2+0.5)),int(round(y-t/2+0.5)),int(round(x+t/2-0.5)),int(round(y+t/2-0.5)),col)
def disc(c,cx,cy,r,col):
    for y in range(H):
        for x in range(W):
            if (x-cx)**2+(y-cy)**2<=r*r: c[y][x]=col
K=(30,30,30,255); Wt=(255,255,255,255); Y=(240,200,40,255); B=(40,90,200,255); G=(40,150,60,255); R=(200,40,40,255); Gr=(150,150,150,255); LB=(170,200,240,255); O=(230,140,30,255)
def bell():
    c=canvas(); disc(c,16,13,9,Y); rect(c,7,13,25,23,Y); rect(c,4,22,28,25,Y); frame(c,4,22,28,25,K); disc(c,16,27,3,K); rect(c,15,2,17,4,K); return c
def forward():
    c=canvas(); rect(c,3,12,18,20,G); 
    for i in range(11): rect(c,18+i,5+i,18+i,27-i,G)
    frame(c,3,12,18,20,(20,90,30,255)); line(c,18,5,29,16,(20,90,30,255)); line(c,18,27,29,16,(20,90,30,255))
    return c
def netmsg():
    c=canvas(); rect(c,3,4,28,21,K); rect(c,5,6,26,19,LB); rect(c,13,22,18,25,Gr); rect(c,8,26,23,28,Gr); line(c,8,10,22,10,B,2); line(c,8,14,18,14,B,2); return c
def mail():
    c=canvas(); rect(c,2,7,29,25,Wt); frame(c,2,7,29,25,K); line(c,2,7,16,17,K); line(c,29,7,16,17,K); return c
def snmp():
    c=canvas(); line(c,16,8,6,24,Gr,2); line(c,16,8,26,24,Gr,2); line(c,6,24,26,24,Gr,2); disc(c,16,8,5,B); disc(c,6,24,4,O); disc(c,26,24,4,O); return c
def printer():
    c=canvas(); rect(c,8,3,23,12,Wt); frame(c,8,3,23,12,K); rect(c,3,12,28,24,Gr); frame(c,3,12,28,24,K); rect(c,8,20,23,29,Wt); frame(c,8,20,23,29,K); disc(c,24,15,1,G); return c
def program():
    c=canvas(); rect(c,3,4,28,27,Wt); frame(c,3,4,28,27,K); rect(c,3,4,28,9,B); line(c,7,14,12,18,K,2); line(c,12,18,7,22,K,2); rect(c,14,21,22,22,K); return c
def logging():
    c=canvas(); rect(c,6,2,25,29,Wt); frame(c,6,2,25,29,K)
    for y in (7,11,15,19,23): rect(c,9,y,22,y,Gr)
    rect(c,9,7,14,8,B); return c
def termserv():
    c=canvas(); rect(c,2,3,29,22,K); rect(c,4,5,27,20,(20,20,60,255)); line(c,7,9,11,12,G,2); line(c,11,12,7,15,G,2); rect(c,13,15,19,16,G); rect(c,12,24,19,26,Gr); rect(c,6,27,25,29,Gr); return c
def central():
    c=canvas(); rect(c,2,7,14,10,O); rect(c,2,10,29,26,Y); frame(c,2,10,29,26,K); disc(c,22,19,6,R); rect(c,21,15,23,20,Wt); rect(c,21,22,23,23,Wt); return c
def ico(c):
    xor=b''.join(bytes((c[y][x][2],c[y][x][1],c[y][x][0],c[y][x][3])) for y in range(H-1,-1,-1) for x in range(W))
    andm=b''
    for y in range(H-1,-1,-1):
        bits=0
        row=b''
        for x in range(W):
            bits=(bits<<1)|(1 if c[y][x][3]==0 else 0)
            if x%8==7: row+=bytes((bits,)); bits=0
        andm+=row
    hdr=struct.pack('<IiiHHIIiiII',40,W,H*2,1,32,0,len(xor)+len(andm),0,0,0,0)
    img=hdr+xor+andm
    return struct.pack('<HHH',0,1,1)+struct.pack('<BBBBHHII',W,H,0,0,1,32,len(img),22)+img
for name,f in [('alvcnfg',bell),('forward',forward),('netmsg',netmsg),('email',mail),('snmp',snmp),('printer',printer),('program',program),('logging',logging),('termserv',termserv),('central',central)]:
    open(sys.argv[1]+'/'+name+'.ico','wb').write(ico(f()))
